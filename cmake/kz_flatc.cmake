# FlatBuffers schemas compiled at build time by Debian's flatc.
#
# flatc is a host program: it runs on the build machine also when the tree is
# cross-built for the device, so it is looked up outside any cross sysroot.
# The generated code is header-only (flatbuffers/*.h of libflatbuffers-dev).
find_program(KZ_FLATC flatc NO_CMAKE_FIND_ROOT_PATH)
if(NOT KZ_FLATC)
  message(FATAL_ERROR "flatc not found: scripts/setup installs flatbuffers-compiler")
endif()

# kz_flatbuffers(<target> SCHEMAS a.fbs ... [DEPENDS <schema target> ...])
# Generates <name>_generated.h (readers, verifiers, object API and builders)
# for every schema into one folder and offers it as the INTERFACE library
# <target>. The folder is a system include, so the generated code stays out
# of the project's warnings. A schema that includes another names that
# other's target in DEPENDS (or lists both here); includes are resolved from
# the schemas' own folders.
function(kz_flatbuffers target)
  cmake_parse_arguments(A "" "" "SCHEMAS;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(incs)
  set(srcs)
  foreach(s ${A_SCHEMAS})
    get_filename_component(abs ${s} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND srcs ${abs})
    list(APPEND incs -I ${dir})
  endforeach()
  foreach(d ${A_DEPENDS})
    get_target_property(dsrcs ${d} KZ_FBS_SCHEMAS)
    foreach(s ${dsrcs})
      get_filename_component(dir ${s} DIRECTORY)
      list(APPEND srcs_dep ${s})
      list(APPEND incs -I ${dir})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES incs)
  set(headers)
  foreach(abs ${srcs})
    get_filename_component(name ${abs} NAME_WE)
    set(h ${out}/${name}_generated.h)
    add_custom_command(OUTPUT ${h}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${KZ_FLATC} --cpp --gen-object-api -o ${out} ${incs} ${abs}
      DEPENDS ${srcs} ${srcs_dep} ${KZ_FLATC}
      COMMENT "flatc ${name}.fbs"
      VERBATIM)
    list(APPEND headers ${h})
  endforeach()
  add_custom_target(${target}_gen DEPENDS ${headers})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${out})
  add_dependencies(${target} ${target}_gen)
  foreach(d ${A_DEPENDS})
    target_link_libraries(${target} INTERFACE ${d})
  endforeach()
  set_target_properties(${target} PROPERTIES KZ_FBS_SCHEMAS "${srcs}")
endfunction()
