# Shared helpers for the project's targets.

set(VELMORA_LV2_URI "https://orvane.audio/plugins/velmora-organ")

# Compile options for the project's own code: warnings, and in a sanitizer build the
# sanitizer with frame pointers and line tables, at -O1 (the sanitizers' usual level: as
# thorough, and it compiles several times faster than -O3 with instrumentation).
set(VELMORA_OWN_OPTIONS -Wall -Wextra -Wshadow)
if(VELMORA_SANITIZE)
    list(APPEND VELMORA_OWN_OPTIONS -fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -g1 -O1)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC's -Wmaybe-uninitialized misfires inside libstdc++'s <regex> under the sanitizers.
        list(APPEND VELMORA_OWN_OPTIONS -Wno-maybe-uninitialized)
    endif()
endif()

add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE ${VELMORA_OWN_OPTIONS} -Wno-unused-parameter)

# The JUCE modules are compiled with the release build's own flags in every build, the
# sanitizer builds included, so that ccache hands all three builds the same objects: a
# sanitizer build compiles only the project's code. ThreadSanitizer must still see the
# synchronisation inside juce_core and juce_events (AbstractFifo, threads, waitable
# events), so under it those two modules are instrumented and compiled once more.
function(velmora_instrument_juce_modules target)
    if(NOT VELMORA_SANITIZE MATCHES "thread")
        return()
    endif()
    set(modules "${VELMORA_JUCE_DIR}/modules")
    set_source_files_properties(
        "${modules}/juce_core/juce_core.cpp"
        "${modules}/juce_core/juce_core_CompilationTime.cpp"
        "${modules}/juce_events/juce_events.cpp"
        TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "-fsanitize=thread;-fno-omit-frame-pointer")
endfunction()

# Links a program (tool, test, benchmark) against the core library. The core is the
# plug-in's shared-code static library, which holds the instrument's code and the JUCE
# modules compiled once; its include paths and definitions are re-exported here so the
# program sees the same JUCE configuration.
function(velmora_link_core target)
    target_link_libraries(${target} PRIVATE velmora::core)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:VelmoraOrgan,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:VelmoraOrgan,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE velmora_warnings)
endfunction()
