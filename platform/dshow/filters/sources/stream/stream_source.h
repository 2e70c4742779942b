// The capture sources built on FFmpeg: network streams (rtsp, rtsps, http, https) and video files of
// any container and codec FFmpeg reads ("file:/path"). Each delivers the five YUV layouts at whatever
// size the connection asks (within the detector's limits), letterboxed by FrameScaler.
//
//  - A network stream (or a fifo) is live: one connection per source for the life of the process,
//    shared by the filters of the graphs that follow one another, so a new graph after an event
//    does not wait for a new connection and key frame. Its frames come as they arrive; their time
//    stamps are carried onto the run's stream time. Frames a graph could not take in time are
//    counted and logged. A stream that ends, fails or is silent for its timeout is a lost device;
//    one that cannot be reached when its filter is made leaves the filter unable to connect, which
//    the program answers as a device it cannot use, and tries again later.
//  - A regular file plays like a Y4M file: on the source's timeline, in real time or in lockstep
//    with `fast`, resuming across graphs, looping with `loop`. Its frames are decoded in order by
//    one decoder per source that lives as long as the process.
//
// Both are the media module's (media_module.h): the two functions below load it on first use, and
// fail as for a source that cannot be opened when it cannot be loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/source_entry.h"

namespace sources {

// The source of a "file:" or stream entry; null with *error (one line naming the source, its
// password masked) when it cannot be used at all.
std::unique_ptr<FrameSource> OpenMediaSource(const SourceEntry& entry, std::string* error);

// The frame period of a video file, 0 when it cannot be read (or the media module cannot be loaded).
std::int64_t MediaFileFrameIntervalHns(const std::string& path);

}  // namespace sources
