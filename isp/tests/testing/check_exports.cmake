# cmake -DNM=nm -DLIB=libkz_velarn.so -DSRC=<source dir> -P check_exports.cmake
# The names libkz_velarn defines for the dynamic linker are exactly the
# functions its public headers declare, kz_isp_print, the IQ bin registry
# and reader and the test queries; none of the names that its internal
# headers mark for export inside the tree reaches the table.
cmake_minimum_required(VERSION 3.16)
set(public ${SRC}/isp/include/kz_velarn.h ${SRC}/isp/include/kz_velarn_iq.h ${SRC}/isp/include/kz_velarn_ext.h
  ${SRC}/isp/testing/kz_velarn_query.h)
file(GLOB_RECURSE internal ${SRC}/isp/hal/include/*.h ${SRC}/isp/pdb/include/*.h ${SRC}/isp/drivers/include/*.h
  ${SRC}/isp/firmware/*.h)

function(declared out)
  set(names)
  foreach(h ${ARGN})
    file(READ ${h} text)
    # Declarations may run over lines: the name is the identifier before the
    # first parenthesis after KZ_API.
    string(REGEX MATCHALL "KZ_API[^;{(]*[(]" decls "${text}")
    foreach(d ${decls})
      if(d MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*[(]$")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

declared(want ${public})
list(APPEND want kz_isp_print kz_isp_iq_bin_register kz_isp_iq_bin_unregister kz_isp_iq_bin_get_module_name
  kz_isp_iq_bin_load_binfile)
list(REMOVE_DUPLICATES want)
declared(inside ${internal})
list(REMOVE_ITEM inside ${want})

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" rows "${table}")
set(have)
foreach(r ${rows})
  # "address type name[@version]": the linker's own version nodes aside.
  if(r MATCHES "^[0-9a-fA-F]+ [B-Zb-z] ([^@ ]+)")
    list(APPEND have ${CMAKE_MATCH_1})
  endif()
endforeach()

set(missing ${want})
list(REMOVE_ITEM missing ${have})
set(extra ${have})
list(REMOVE_ITEM extra ${want})
set(leaked)
foreach(n ${inside})
  if(n IN_LIST have)
    list(APPEND leaked ${n})
  endif()
endforeach()
list(LENGTH want nwant)
list(LENGTH inside ninside)
message(STATUS "${nwant} public names; ${ninside} internal names checked")
if(missing OR extra OR leaked)
  message(FATAL_ERROR "libkz_velarn's dynamic symbols differ from its headers:\n missing: ${missing}\n extra: ${extra}\n internal: ${leaked}")
endif()
