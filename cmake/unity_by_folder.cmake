# One compilation unit per source folder: the heavy headers (Boost.Asio,
# pybind11, GoogleTest) are then parsed once per folder instead of once per
# file, which cuts a cold build to about a quarter. The price is that every
# file-local name (anonymous namespace, static function or constant, `using
# namespace`) must be unique within its folder. A clash fails the compile of
# `Unity/unity_src_<folder>_cxx.cxx` with "redefinition of
# '...::{anonymous}::kName'", "conflicting declaration" or "reference to 'Name'
# is ambiguous": name the second one after its file (kOutcomeStepTarget) or
# move a shared helper into a header. -DTAVRIN_UNITY_BUILD=OFF builds file by
# file, as the sanitizer build always does.
function(tavrin_unity_by_folder target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    # The group names the generated file, so it carries no slashes.
    string(REPLACE "/" "_" group "${folder}")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
