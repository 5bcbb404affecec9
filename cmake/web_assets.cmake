# The dashboard's front end: the npm packages pinned by web/package-lock.json,
# the stylesheet Tailwind builds from the page templates, and one generated
# source that embeds the templates and the static files into the roles
# library. Every step reruns only when one of its inputs changed.
find_program(TAVRIN_NODE node REQUIRED)
find_program(TAVRIN_NPM npm REQUIRED)

set(TAVRIN_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TAVRIN_WEB_BUILD_DIR ${CMAKE_BINARY_DIR}/web)
set(TAVRIN_NODE_MODULES ${TAVRIN_WEB_BUILD_DIR}/node_modules)
file(GLOB TAVRIN_WEB_TEMPLATES CONFIGURE_DEPENDS ${TAVRIN_WEB_DIR}/templates/*.html)
# Rewritten only when the set of templates changes: a removed template then
# reruns the steps that read them all, which its timestamp alone cannot.
file(CONFIGURE OUTPUT ${TAVRIN_WEB_BUILD_DIR}/templates.list CONTENT "${TAVRIN_WEB_TEMPLATES}\n")

add_custom_command(
  OUTPUT ${TAVRIN_WEB_BUILD_DIR}/npm_ci.stamp
  COMMAND ${Python_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/npm_ci.py ${TAVRIN_NPM} ${TAVRIN_WEB_DIR}
          ${TAVRIN_WEB_BUILD_DIR} ${TAVRIN_WEB_BUILD_DIR}/npm_ci.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/npm_ci.py ${TAVRIN_WEB_DIR}/package.json ${TAVRIN_WEB_DIR}/package-lock.json
  COMMENT "Installing the front-end packages (npm ci)")

# Only the classes the templates use, minified; the age of the browser data
# Tailwind's dependencies carry does not change the output.
add_custom_command(
  OUTPUT ${TAVRIN_WEB_BUILD_DIR}/tailwind.css
  COMMAND ${CMAKE_COMMAND} -E env BROWSERSLIST_IGNORE_OLD_DATA=1
          ${TAVRIN_NODE} ${TAVRIN_NODE_MODULES}/tailwindcss/lib/cli.js
          --config ${TAVRIN_WEB_DIR}/tailwind.config.js --input ${TAVRIN_WEB_DIR}/tailwind.input.css
          --output ${TAVRIN_WEB_BUILD_DIR}/tailwind.css --minify
  DEPENDS ${TAVRIN_WEB_BUILD_DIR}/npm_ci.stamp ${TAVRIN_WEB_DIR}/tailwind.config.js
          ${TAVRIN_WEB_DIR}/tailwind.input.css ${TAVRIN_WEB_BUILD_DIR}/templates.list ${TAVRIN_WEB_TEMPLATES}
  COMMENT "Building the dashboard stylesheet (tailwindcss)")

set(TAVRIN_EMBEDDED_WEB_SOURCE ${CMAKE_BINARY_DIR}/generated/control_plane/embedded_web_files.cpp)
list(TRANSFORM TAVRIN_WEB_TEMPLATES PREPEND --template= OUTPUT_VARIABLE TAVRIN_WEB_TEMPLATE_ARGS)
add_custom_command(
  OUTPUT ${TAVRIN_EMBEDDED_WEB_SOURCE}
  COMMAND ${Python_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_web_files.py ${TAVRIN_EMBEDDED_WEB_SOURCE}
          ${TAVRIN_WEB_TEMPLATE_ARGS}
          --static=chart.min.js=${TAVRIN_NODE_MODULES}/chart.js/dist/chart.umd.min.js
          --static=controllers.js=${TAVRIN_WEB_DIR}/static/controllers.js
          --static=stimulus.min.js=${TAVRIN_NODE_MODULES}/@hotwired/stimulus/dist/stimulus.js
          --static=tailwind.css=${TAVRIN_WEB_BUILD_DIR}/tailwind.css
          --static=turbo.es2017-esm.min.js=${TAVRIN_NODE_MODULES}/@hotwired/turbo/dist/turbo.es2017-esm.js
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/embed_web_files.py ${TAVRIN_WEB_BUILD_DIR}/templates.list ${TAVRIN_WEB_TEMPLATES}
          ${TAVRIN_WEB_DIR}/static/controllers.js
          ${TAVRIN_WEB_BUILD_DIR}/npm_ci.stamp ${TAVRIN_WEB_BUILD_DIR}/tailwind.css
  COMMENT "Embedding the dashboard's templates and static files")

target_sources(tavrin_roles PRIVATE ${TAVRIN_EMBEDDED_WEB_SOURCE})
# Plain literals that need no shared headers, and would only slow a batch.
set_source_files_properties(${TAVRIN_EMBEDDED_WEB_SOURCE} PROPERTIES
  SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
