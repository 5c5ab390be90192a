# Fails when a source file includes a header of a layer above its own. Run with
# cmake -DVT_SOURCE_DIR=<source tree> -P CheckLayers.cmake; the build runs it before compiling.
#
# Layers, lowest first; each may include its own headers and those of the layers before it.
cmake_minimum_required(VERSION 3.25)

set(layers platform core store server console views window)
# Programs and libraries outside src/: the folders they may include from.
set(allowed_tools_send platform)
set(allowed_tools_headless platform core store server console)

set(failures "")
function(check_folder folder allowed)
    file(GLOB_RECURSE files "${VT_SOURCE_DIR}/${folder}/*.h" "${VT_SOURCE_DIR}/${folder}/*.cpp")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" layer "${line}")
            if(NOT layer IN_LIST allowed)
                file(RELATIVE_PATH shown "${VT_SOURCE_DIR}" "${file}")
                set(failures "${failures}\n  ${shown}: ${line} (a ${folder} file may include only ${allowed})")
            endif()
        endforeach()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(below "")
foreach(layer ${layers})
    list(APPEND below ${layer})
    check_folder(src/${layer} "${below}")
endforeach()
check_folder(tools/send "${allowed_tools_send}")
check_folder(tools/headless "${allowed_tools_headless}")

if(failures)
    message(FATAL_ERROR "Includes that point up the layers:${failures}")
endif()
