#include "run/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_report.h"

namespace {

constexpr double REDRAW_INTERVAL = 0.1;  // seconds: about ten redraws a second at most
// Marks into a file or a pipe are written out at most this often (and by
// every message before it): a log shows how far a run came to within this
// much of its progress.
constexpr double MARKS_INTERVAL = 0.1;
double marks_shown_at = -1e9;

struct ProgressLine {
  bool on_terminal = false;
  const char* operation = "";
  std::int64_t total = 0;
  std::int64_t done = 0;
  double started = 0;
  double drawn_at = -1;
  std::int64_t drawn_done = -1;
  int drawn_width = 0;  // of the last line drawn, to blank what a shorter one leaves
  bool shown = false;
};

ProgressLine line;

// The unit of a line's amounts, chosen from the total so that it stays the
// same while the bytes done grow: "512 B", "16.0 KiB", "32.0 MiB".
struct Unit {
  const char* name;
  double bytes;  // in one unit; 1: whole bytes
};

Unit unit_for(std::int64_t total) {
  if (total < 10 * 1024) return {"B", 1};
  if (total < 10 * 1024 * 1024) return {"KiB", 1024};
  return {"MiB", 1024.0 * 1024};
}

void format_amount(char* text, std::size_t size, std::int64_t bytes, const Unit& unit) {
  if (unit.bytes == 1) {
    std::snprintf(text, size, "%lld B", static_cast<long long>(bytes));
  } else {
    std::snprintf(text, size, "%.1f %s", static_cast<double>(bytes) / unit.bytes, unit.name);
  }
}

void format_time(char* text, std::size_t size, double seconds) {
  const long whole = static_cast<long>(seconds + 0.5);
  std::snprintf(text, size, "%ld:%02ld", whole / 60, whole % 60);
}

// Columns a line may take: one less than the terminal's width, so the
// cursor never reaches the last column (where some terminals wrap at once).
int usable_columns() {
  const int columns = terminal_columns(messages_on_stderr());
  return (columns > 0 ? columns : 80) - 1;
}

void draw(double now) {
  const double elapsed = now - line.started;
  const bool finished = line.done >= line.total;
  const Unit unit = unit_for(line.total);
  char done[32];
  char total[32];
  char time[32];
  format_amount(done, sizeof done, line.done, unit);
  format_amount(total, sizeof total, line.total, unit);
  const double rate = elapsed > 0 ? static_cast<double>(line.done) / 1024 / elapsed : 0;
  const int percent = line.total > 0 ? static_cast<int>(line.done * 100 / line.total) : 100;
  if (finished) {
    format_time(time, sizeof time, elapsed);
  } else if (rate > 0) {
    format_time(time, sizeof time, static_cast<double>(line.total - line.done) / 1024 / rate);
  } else {
    std::snprintf(time, sizeof time, "-:--");
  }
  const char* time_word = finished ? "in all" : "left";
  // The whole line, or on a narrow terminal the first form that fits: the
  // rate goes first, then the time, then the amounts; at the last the line
  // is cut. A line that fits never wraps, so \r always finds its start.
  const int room = usable_columns();
  char text[160];
  int width = 0;
  for (int form = 0; form < 5; ++form) {
    switch (form) {
      case 0:
        width = std::snprintf(text, sizeof text, "\r%-7s %s of %s  %3d%%  %.0f KiB/s  %s %s", line.operation, done,
                              total, percent, rate, time, time_word);
        break;
      case 1:
        width = std::snprintf(text, sizeof text, "\r%-7s %s of %s  %3d%%  %s %s", line.operation, done, total, percent,
                              time, time_word);
        break;
      case 2:
        width = std::snprintf(text, sizeof text, "\r%-7s %s of %s  %3d%%", line.operation, done, total, percent);
        break;
      case 3: width = std::snprintf(text, sizeof text, "\r%-7s %3d%%", line.operation, percent); break;
      default: width = std::snprintf(text, sizeof text, "\r%3d%%", percent); break;
    }
    if (width < 0) return;
    if (width >= static_cast<int>(sizeof text)) width = sizeof text - 1;
    if (width - 1 <= room) break;
  }
  if (width - 1 > room) width = room > 0 ? room + 1 : 1;
  // Blank whatever a longer line before left on the screen, within the room.
  const int limit = line.drawn_width < room + 1 ? line.drawn_width : room + 1;
  while (width < limit && width < static_cast<int>(sizeof text) - 1) text[width++] = ' ';
  text[width] = '\0';
  std::FILE* stream = message_stream();
  std::fwrite(text, 1, static_cast<std::size_t>(width), stream);
  std::fflush(stream);  // one write a redraw, beside the read of the width
  line.drawn_width = width;
  line.drawn_at = now;
  line.drawn_done = line.done;
  line.shown = true;
  note_line_open();
}

}  // namespace

void progress_start(const char* operation, std::int64_t total_bytes) {
  const bool terminal = messages_on_stderr() ? stderr_is_terminal() : stdout_is_terminal();
  if (terminal && line.shown) start_new_line();
  line = ProgressLine{};
  marks_shown_at = -1e9;  // a phase's first mark shows at once: it has begun
  line.on_terminal = terminal;
  line.operation = operation;
  line.total = total_bytes;
  line.started = monotonic_seconds();
}

void print_progress(char mark, std::int64_t bytes) {
  // A read of the monotonic clock per chunk: clock_gettime through the vDSO
  // on Linux, QueryPerformanceCounter on Windows; neither enters the kernel.
  const double now = monotonic_seconds();
  if (!line.on_terminal) {
    hold_mark(mark);
    if (now - marks_shown_at >= MARKS_INTERVAL) {
      show_held_marks();
      marks_shown_at = now;
    }
    return;
  }
  line.done += bytes;
  if (line.done > line.total) line.done = line.total;  // a last block longer than the data asked for
  const bool final_figures = line.done >= line.total && line.drawn_done != line.done;
  if (final_figures || line.drawn_at < 0 || now - line.drawn_at >= REDRAW_INTERVAL) draw(now);
}
