// The same runs of the real wrenlo over two cables: the virtual cable
// (WRENLO_CABLE) and a USB cable that umockdev fakes, whose URBs usb-bridge
// carries to the simulator. A rig is one of the two: its own directory with
// the loader files, its own simulator recording a transcript and the target
// script's results, and a way to run the tool over its cable. Two rigs set
// up alike must show the same stdout, status, files and transcript.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartridge_bench.h"

enum class CableKind { Virtual, Usb };

// Empty when USB runs can be made here; otherwise why not (for GTEST_SKIP).
std::string usb_runs_unavailable();
std::string usb_bridge_binary();

class CableRig {
 public:
  explicit CableRig(CableKind kind);

  CableKind kind() const { return kind_; }
  const char* name() const { return kind_ == CableKind::Usb ? "USB" : "virtual cable"; }

  // Starts the simulator with the loader root, a transcript and a results
  // file added. An option that starts with '@' names a file in the rig's
  // directory ("@rom.bin").
  bool start_sim(std::vector<std::string> options);
  // Stops it; returns its status (0: the host broke no rule) and reads the
  // transcript.
  int stop_sim();
  std::string sim_socket() const;
  std::string sim_errors() const { return sim_ ? sim_->error_output() : ""; }

  // Runs wrenlo in the rig's directory over the rig's cable. For USB,
  // bridge_options go to usb-bridge (faults, shape ...); environment is set
  // for the tool either way, in place of the rig's own WRENLO_ROOT and
  // WRENLO_CABLE where it names them.
  ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& bridge_options = {},
                    const std::vector<std::pair<std::string, std::string>>& environment = {});
  // The same, left running (program modes, interrupted runs).
  std::unique_ptr<RunningProcess> start(const std::vector<std::string>& args,
                                        const std::vector<std::string>& bridge_options = {},
                                        const std::vector<std::pair<std::string, std::string>>& environment = {});

  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }
  const std::vector<TranscriptFrame>& transcript() const { return transcript_; }
  // The results file's lines, each descriptor an open returned written as
  // @K (the Kth open of the run), so they do not depend on the host's
  // descriptor numbering.
  std::vector<std::string> results() const;
  // The descriptor the host returned to each open of each run, in order
  // (-1 for a failed open).
  std::vector<long> opened_descriptors() const;
  // What usb-bridge noted, over all runs of this rig.
  std::string bridge_log() const;
  // Waits until the bridge has noted `text` (false if the guard expires first).
  bool wait_for_bridge_note(const std::string& text, double guard_seconds = 30) const;

 private:
  std::pair<std::string, std::vector<std::string>> command(const std::vector<std::string>& args,
                                                            const std::vector<std::string>& bridge_options) const;
  ProcessOptions options(const std::vector<std::pair<std::string, std::string>>& environment) const;

  CableKind kind_;
  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
  std::vector<TranscriptFrame> transcript_;
};

// Frame by frame: the same frames with the same bytes, except that a word
// may differ where the two hosts returned different descriptors to the same
// open (the one number the host's own state decides).
::testing::AssertionResult same_transcripts(const CableRig& expected, const CableRig& actual);
