# RE2 as the imported target re2::re2, from its header and library (Debian's
# package has no CMake package file). With re2_USE_STATIC_LIBS the archive is
# taken, to be linked into the module.
find_path(re2_INCLUDE_DIR re2/re2.h)
if(re2_USE_STATIC_LIBS)
  find_library(re2_LIBRARY NAMES libre2.a)
else()
  find_library(re2_LIBRARY NAMES re2)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(re2 REQUIRED_VARS re2_LIBRARY re2_INCLUDE_DIR)
if(re2_FOUND AND NOT TARGET re2::re2)
  find_package(Threads REQUIRED)
  add_library(re2::re2 UNKNOWN IMPORTED)
  set_target_properties(re2::re2 PROPERTIES
    IMPORTED_LOCATION ${re2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${re2_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
