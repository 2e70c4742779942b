# Decoding and scaling a video file as the stream and file source does (bench/stream_decode.sh
# compares it with ffmpeg on the same file).
if(TARGET skyvane_sources)
  add_executable(stream_decode ${CMAKE_CURRENT_SOURCE_DIR}/stream_decode.cpp)
  target_include_directories(stream_decode PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(stream_decode PRIVATE skyvane_sources)
  add_dependencies(stream_decode skyvane_media)
endif()
