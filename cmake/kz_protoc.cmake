# Protocol-buffers schemas compiled at build time by Debian's protoc.
#
# protoc runs on the build machine, also when the tree is cross-built: it is
# looked up outside any target sysroot, and its version must match the
# runtime library the classes are compiled against.
find_program(KZ_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH)
if(NOT KZ_PROTOC)
  message(FATAL_ERROR "protoc not found: install protobuf-compiler (scripts/setup)")
endif()
pkg_check_modules(KZ_PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
execute_process(COMMAND ${KZ_PROTOC} --version
  OUTPUT_VARIABLE kz_protoc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^libprotoc " "" kz_protoc_version "${kz_protoc_version}")
if(NOT kz_protoc_version VERSION_EQUAL KZ_PROTOBUF_VERSION)
  message(FATAL_ERROR "protoc ${kz_protoc_version} (${KZ_PROTOC}) does not match "
    "the protobuf library ${KZ_PROTOBUF_VERSION}")
endif()

# kz_protobuf(<target> SCHEMAS a.proto ...)
# Generates <stem>.pb.cc and <stem>.pb.h of every schema (imports resolved
# from the folder of the first schema) and compiles them into the static,
# position-independent library <target> (its users are shared libraries).
# Generated code is not held to the project's warnings (nor to -Werror): it
# compiles without warning flags, and its headers reach users as system
# headers.
function(kz_protobuf target)
  cmake_parse_arguments(A "" "" "SCHEMAS" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(gen_sources)
  set(gen_outputs)
  set(schema_paths)
  set(proto_dir)
  foreach(schema ${A_SCHEMAS})
    get_filename_component(abs ${schema} ABSOLUTE)
    get_filename_component(stem ${schema} NAME_WE)
    if(NOT proto_dir)
      get_filename_component(proto_dir ${abs} DIRECTORY)
    endif()
    list(APPEND gen_sources ${gen_dir}/${stem}.pb.cc)
    list(APPEND gen_outputs ${gen_dir}/${stem}.pb.cc ${gen_dir}/${stem}.pb.h)
    list(APPEND schema_paths ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${gen_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND ${KZ_PROTOC} --proto_path=${proto_dir} --cpp_out=${gen_dir} ${schema_paths}
    DEPENDS ${schema_paths}
    COMMENT "Generating the message classes of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${gen_sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -w)
  target_include_directories(${target} SYSTEM PUBLIC ${gen_dir})
  target_link_libraries(${target} PUBLIC PkgConfig::KZ_PROTOBUF)
endfunction()
