// Resolving the runtime settings of a new context: keyword argument, then the
// TAVRIN_<KEY> environment variable, then the default. Problems never fail:
// each rejected value is one WARN event of target tavrin::context and the
// next source is used.
#pragma once

#include <string>

#include "context/kwargs.hpp"
#include "context/settings.hpp"
#include "query_builder/table_config.hpp"
#include "logging/env.hpp"

namespace tavrin::context {

struct ResolvedSettings {
  std::string app_name;  // TAVRIN_NAME, else "tavrin"
  Settings settings;
  query_builder::TableConfig table_config;
};

// Reads TAVRIN_NAME, then TAVRIN_FORCE_OVERRIDE_QUEUE, then every setting in
// order, and finally sets logging::SILENCE_POLLING from `silence_polling`, so
// the context built last decides for the whole process.
ResolvedSettings resolve_settings(const Kwargs& kwargs);
ResolvedSettings resolve_settings(const Kwargs& kwargs, const logging::EnvLookup& env);

}  // namespace tavrin::context
