# The page: built with npm when its project is present, else the small placeholder page; then
# compressed into a generated source (kvr_desktop_page_assets).
set(page_dir "${CMAKE_CURRENT_SOURCE_DIR}/page")
set(placeholder_dir "${CMAKE_CURRENT_SOURCE_DIR}/page-placeholder")

add_executable(kvr-embed-assets embed/embed_assets.cpp)
target_link_libraries(kvr-embed-assets PRIVATE PkgConfig::BROTLI)

if(KVR_BUILD_PAGE AND EXISTS "${page_dir}/package.json")
  find_program(NPM npm REQUIRED)
  set(page_dist "${page_dir}/dist")
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
    "${page_dir}/src/*" "${page_dir}/public/*" "${page_dir}/index.html"
    "${page_dir}/package.json" "${page_dir}/package-lock.json" "${page_dir}/vite.config.*" "${page_dir}/tsconfig*.json")
  set(page_stamp "${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp")
  add_custom_command(OUTPUT "${page_stamp}"
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    COMMAND "${NPM}" run build
    COMMAND "${CMAKE_COMMAND}" -E touch "${page_stamp}"
    WORKING_DIRECTORY "${page_dir}"
    DEPENDS ${page_inputs}
    COMMENT "Building the page with npm"
    VERBATIM)
  set(page_dep "${page_stamp}")
else()
  set(page_dist "${placeholder_dir}")
  file(GLOB_RECURSE page_dep CONFIGURE_DEPENDS "${placeholder_dir}/*")
endif()

set(page_cpp "${CMAKE_CURRENT_BINARY_DIR}/page_assets_data.cpp")
add_custom_command(OUTPUT "${page_cpp}"
  COMMAND kvr-embed-assets "${page_dist}" "${page_cpp}"
  DEPENDS kvr-embed-assets ${page_dep}
  COMMENT "Compressing the page into the asset table"
  VERBATIM)
add_library(kvr_desktop_page_assets STATIC "${page_cpp}")
target_link_libraries(kvr_desktop_page_assets PUBLIC kvr_desktop_core)
