# Shared helpers for the project's targets.

set(VELMORA_LV2_URI "https://orvane.audio/plugins/velmora-organ")

# Warnings for the project's own code.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)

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
