# Layering the build enforces. A library's headers are reached only through the include folders
# it exports, never through the source tree: dd_headers() links each header it names into a
# folder of the target's own in the build tree, keeping the spelling `platform/<lib>/x.h`:
#
#   dd_headers(<target> [BASE <dir>] [PUBLIC <header>...] [PRIVATE <header>...])
#
# PUBLIC headers are what users of the target may include; PRIVATE ones only the target's own
# sources. Headers are named relative to BASE (the current source folder by default) and placed
# under BASE's path from the project root. A target with private headers also gets an INTERFACE
# target <target>_internals, linked by the tests that look inside it, so that doing so is
# deliberate and visible. No target has the project root as an include folder: an include of a
# header the target was not given fails to compile.
function(dd_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASE" "PUBLIC;PRIVATE")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "dd_headers(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_BASE)
        set(arg_BASE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR} ${arg_BASE})
    get_target_property(type ${target} TYPE)
    set(root ${CMAKE_CURRENT_BINARY_DIR}/${target}-headers)
    foreach(scope PUBLIC PRIVATE)
        if(NOT arg_${scope})
            continue()
        endif()
        string(TOLOWER ${scope} kind)
        # Afresh at each configure, so that a header taken off a list is no longer reachable.
        file(REMOVE_RECURSE ${root}/${kind}/${prefix})
        foreach(header IN LISTS arg_${scope})
            if(NOT EXISTS ${arg_BASE}/${header})
                message(FATAL_ERROR "dd_headers(${target}): no ${arg_BASE}/${header}")
            endif()
            set(link ${root}/${kind}/${prefix}/${header})
            get_filename_component(folder ${link} DIRECTORY)
            file(MAKE_DIRECTORY ${folder})
            file(CREATE_LINK ${arg_BASE}/${header} ${link} SYMBOLIC COPY_ON_ERROR)
        endforeach()
        if(scope STREQUAL "PUBLIC")
            if(type STREQUAL "INTERFACE_LIBRARY")
                target_include_directories(${target} INTERFACE ${root}/public)
            else()
                target_include_directories(${target} PUBLIC ${root}/public)
            endif()
        else()
            target_include_directories(${target} PRIVATE ${root}/private)
            if(NOT TARGET ${target}_internals)
                add_library(${target}_internals INTERFACE)
                target_include_directories(${target}_internals INTERFACE ${root}/private)
                target_link_libraries(${target}_internals INTERFACE ${target})
            endif()
        endif()
    endforeach()
endfunction()
