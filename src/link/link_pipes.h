// The three open pipes of the run. Private to the link layer: everything
// above it talks through the link operations of link.h.
#pragma once

#include "link/cable_backend.h"

// The pipes' numbers on interface 0 of the driver.
constexpr int COMMAND_PIPE_NUMBER = 0;
constexpr int IN_PIPE_NUMBER = 1;
constexpr int OUT_PIPE_NUMBER = 2;

struct LinkPipes {
  PipeHandle command_pipe = -1;  // pipe 0: control messages, host to cable
  PipeHandle out_pipe = -1;      // pipe 2: data, host to target
  PipeHandle in_pipe = -1;       // pipe 1: data and replies, to host
};
extern LinkPipes link_pipes;
