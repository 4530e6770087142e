# PCRE2's 8-bit library as the imported target PCRE2::pcre2-8, from its header
# and library (found directly, so that the static archive can be chosen). With
# PCRE2_USE_STATIC_LIBS the archive is taken, to be linked into the module.
find_path(PCRE2_INCLUDE_DIR pcre2.h)
if(PCRE2_USE_STATIC_LIBS)
  find_library(PCRE2_LIBRARY NAMES libpcre2-8.a)
else()
  find_library(PCRE2_LIBRARY NAMES pcre2-8)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PCRE2 REQUIRED_VARS PCRE2_LIBRARY PCRE2_INCLUDE_DIR)
if(PCRE2_FOUND AND NOT TARGET PCRE2::pcre2-8)
  add_library(PCRE2::pcre2-8 UNKNOWN IMPORTED)
  set_target_properties(PCRE2::pcre2-8 PROPERTIES
    IMPORTED_LOCATION ${PCRE2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${PCRE2_INCLUDE_DIR})
endif()
