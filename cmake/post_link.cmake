# A program learns where its own defaults block lies in its file only after
# the link: a small host tool writes that position into it.
add_executable(set_defaults_offset tools/set_defaults_offset.cpp)
function(tarvex_record_defaults_offset target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND set_defaults_offset $<TARGET_FILE:${target}>
    COMMENT "Recording the defaults block's position in ${target}")
endfunction()
tarvex_record_defaults_offset(tarvex)
