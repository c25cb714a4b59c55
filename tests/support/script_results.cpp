/*
 * Reads a results file line by line in two separate ways: one swaps host descriptors for stable @K
 * names so that runs can be compared, the other collects the raw numbers.
 */
#include "script_results.h"

#include <fstream>
#include <map>
#include <regex>

namespace {
const std::regex OPEN_LINE(R"(^open index=(\d+) (.*) fd=(-?\d+)$)");
const std::regex FD_FIELD(R"(fd=(-?\d+))");
}  // namespace

std::vector<std::string> normalized_results(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::map<std::string, std::string> names;  // descriptor -> @K, per run
  for (std::string line; std::getline(in, line);) {
    // The host may hand out the same descriptor numbers again in the next run, so names from the
    // last one must not carry over.
    if (line.rfind("start ", 0) == 0) names.clear();
    std::smatch match;
    if (std::regex_match(line, match, OPEN_LINE) && match[3] != "-1") {
      // append, not "@" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) inside libstdc++ on that form
      names[match[3]] = std::string("@").append(match[1].str());
      lines.push_back("open index=" + match[1].str() + " " + match[2].str() + " fd=@" + match[1].str());
      continue;
    }
    // After an open with index=2 returned fd=7, a later fd=7 becomes fd=@2; a number that no open
    // returned stays as it is.
    if (std::regex_search(line, match, FD_FIELD) && names.count(match[1]) != 0) {
      line = match.prefix().str() + "fd=" + names[match[1]] + match.suffix().str();
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<long> opened_descriptors(const std::string& path) {
  std::ifstream in(path);
  std::vector<long> descriptors;
  // "open index=K mode=M fd=N": N, the last field.
  for (std::string line; std::getline(in, line);) {
    const std::size_t fd = line.rfind(" fd=");
    if (line.rfind("open index=", 0) == 0 && fd != std::string::npos) descriptors.push_back(std::stol(line.substr(fd + 4)));
  }
  return descriptors;
}
