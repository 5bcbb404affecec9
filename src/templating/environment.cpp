/*
 * Keeps parsed templates by name and links each one as it is added. Linking resolves its parent,
 * inherits the parent's block map and root, and overlays its own blocks. It then resolves its
 * imports and binds every call expression to a macro and the template that owns it. Linking
 * consults only templates already registered, so parents and imported templates must be added
 * before the templates that use them. Rendering starts from the root of the extends chain, passing
 * the leaf template to the renderer.
 */
#include "templating/environment.hpp"

#include <fmt/format.h>

#include "templating/call_arguments.hpp"
#include "templating/parser.hpp"
#include "templating/renderer.hpp"

namespace tavrin::templating {

namespace {

// Pairs a macro with its owning template, which resolve_call stores on the call as macro_template.
struct ImportedMacro {
  const Template* owner;
  const MacroNode* macro;
};

// The names one template's calls can reach: its own macros, its imports'
// aliases and the macros it imports by name.
struct CallTargets {
  std::map<std::string, const Template*, std::less<>> aliases;
  std::map<std::string, ImportedMacro, std::less<>> macros;
};

// Unqualified names are looked up in order: the built-in range, then the template's own macros,
// then macros imported by name. Own macros therefore shadow imported ones, and range shadows both.
// An alias-qualified call looks only in that import.
void resolve_call(const Template& tree, const CallTargets& targets, CallExpr& call) {
  // `fail` always throws, so none of the branches that call it fall through with an unset target.
  const auto fail = [&](std::string reason) { throw TemplateError(tree.name, call.line, std::move(reason)); };
  if (call.alias.empty() && call.name == "range") {
    const auto count = call.arguments.positional.size();
    if (count < 1 || count > 2 || !call.arguments.named.empty()) fail("range takes one or two positional arguments");
    // range binds no macro, so call.macro stays as the parser left it.
    return;
  }
  ImportedMacro target{nullptr, nullptr};
  if (!call.alias.empty()) {
    const auto alias = targets.aliases.find(call.alias);
    if (alias == targets.aliases.end()) fail(fmt::format("'{}' is not an imported template", call.alias));
    const auto& macros = alias->second->macros;
    const auto macro = macros.find(call.name);
    if (macro == macros.end()) fail(fmt::format("template '{}' has no macro '{}'", alias->second->name, call.name));
    target = {alias->second, macro->second};
  } else if (const auto own = tree.macros.find(call.name); own != tree.macros.end()) {
    target = {&tree, own->second};
  } else if (const auto imported = targets.macros.find(call.name); imported != targets.macros.end()) {
    target = imported->second;
  } else {
    fail(fmt::format("unknown macro or function '{}'", call.name));
  }
  std::vector<std::string_view> parameters;
  // The views point into the macro's parameter names, which outlive this call.
  for (const auto& parameter : target.macro->parameters) parameters.push_back(parameter.name);
  try {
    call.by_parameter = bind_arguments(call.arguments, parameters, fmt::format("macro '{}'", call.name));
  } catch (const ValueError& error) {
    // The bind error is reported as a TemplateError carrying this template's name and the call's
    // line.
    fail(error.what());
  }
  call.macro = target.macro;
  call.macro_template = target.owner;
}

}  // namespace

Environment::Environment() = default;
Environment::~Environment() = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;

void Environment::add_template(const std::string& name, std::string_view source) {
  // A duplicate name is rejected before any parsing happens.
  if (has_template(name)) throw TemplateError(name, 0, "a template of this name is already registered");
  auto tree = parse_template(name, source);
  // Linking happens before the template is stored, so a failed link leaves the environment
  // unchanged. A template also cannot extend or import itself, because it is not yet registered.
  link(*tree);
  templates_.emplace(name, std::move(tree));
}

void Environment::link(Template& tree) const {
  const auto registered = [&](const std::string& name, int line, std::string_view what) {
    const auto it = templates_.find(name);
    if (it == templates_.end()) {
      throw TemplateError(tree.name, line, fmt::format("{} unknown template '{}'", what, name));
    }
    return it->second;
  };
  tree.root = &tree;
  if (!tree.parent_name.empty()) {
    tree.parent = registered(tree.parent_name, tree.extends_line, "extends");
    // The parent's block map is copied first, and the template's own blocks then overwrite entries
    // of the same name, so the most derived definition wins.
    tree.blocks = tree.parent->blocks;
    // Every template in an extends chain shares the chain's top template as root.
    tree.root = tree.parent->root;
  }
  for (const auto& [block_name, node] : tree.own_blocks) tree.blocks[block_name] = {&tree, node};

  CallTargets targets;
  for (const ImportNode* import : tree.imports) {
    const auto& source = tree.imported.emplace_back(registered(import->source, import->line, "imports"));
    // Imports without an alias add no alias entry; two imports with the same alias are an error.
    if (!import->alias.empty() && !targets.aliases.emplace(import->alias, source.get()).second) {
      throw TemplateError(tree.name, import->line, fmt::format("'{}' names two imports", import->alias));
    }
    for (const auto& [macro_name, local] : import->names) {
      const auto macro = source->macros.find(macro_name);
      if (macro == source->macros.end()) {
        throw TemplateError(tree.name, import->line,
                            fmt::format("template '{}' has no macro '{}'", source->name, macro_name));
      }
      // Assigning through `[]` lets a later import of the same local name replace an earlier one
      // without an error.
      targets.macros[local] = {source.get(), macro->second};
    }
  }
  // Calls are resolved only after all imports have been gathered, so a call may appear before the
  // import it uses.
  for (CallExpr* call : tree.calls) resolve_call(tree, targets, *call);
}

bool Environment::has_template(std::string_view name) const { return templates_.find(name) != templates_.end(); }

std::vector<std::string> Environment::template_names() const {
  std::vector<std::string> names;
  names.reserve(templates_.size());
  for (const auto& entry : templates_) names.push_back(entry.first);
  return names;
}

std::string Environment::render(std::string_view name, const nlohmann::json& context) const {
  std::string out;
  render_to(out, name, context);
  return out;
}

void Environment::render_to(std::string& out, std::string_view name, const nlohmann::json& context) const {
  const auto it = templates_.find(name);
  if (it == templates_.end()) throw TemplateError(std::string(name), 0, "no template of this name is registered");
  // A null context renders with no variables; arrays and scalars are rejected.
  if (!context.is_object() && !context.is_null()) {
    throw TemplateError(std::string(name), 0, "the context must be an object");
  }
  const Template& leaf = *it->second;
  Renderer renderer(out, context.is_object() ? &context : nullptr, leaf);
  // Rendering starts at the root template's body, while the renderer is given the leaf template.
  renderer.render_in(*leaf.root, leaf.root->body);
}

}  // namespace tavrin::templating
