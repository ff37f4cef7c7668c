# The program learns where its own defaults block lies in its file only after
# the link: a small host tool writes that position into it.
add_executable(set_defaults_offset tools/set_defaults_offset.cpp)
if(TARGET tarvex)
  add_custom_command(TARGET tarvex POST_BUILD
    COMMAND set_defaults_offset $<TARGET_FILE:tarvex>
    COMMENT "Recording the defaults block's position in tarvex")
endif()
