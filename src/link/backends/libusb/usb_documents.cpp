#include "link/backends/libusb/usb_documents.h"

#include <unistd.h>

#include <cstring>
#include <string>

// Set by the build (libusb.cmake); without them, the paths of an install
// under /usr/local and no IDs.
#ifndef WRENLO_INSTALLED_DOC_DIR
#define WRENLO_INSTALLED_DOC_DIR "/usr/local/share/doc/wrenlo"
#endif
#ifndef WRENLO_INSTALLED_RULE
#define WRENLO_INSTALLED_RULE ""
#endif
#ifndef WRENLO_TREE_SOURCE_DIR
#define WRENLO_TREE_SOURCE_DIR ""
#endif
#ifndef WRENLO_TREE_BUILD_DIR
#define WRENLO_TREE_BUILD_DIR ""
#endif
#ifndef WRENLO_BUILT_IN_USB_IDS
#define WRENLO_BUILT_IN_USB_IDS ""
#endif

namespace {

// Whether this program is the one its build tree made: the package's or an
// installed copy lies elsewhere, and only there are the installed paths true.
bool runs_from_build_tree() {
  const std::string tree = WRENLO_TREE_BUILD_DIR;
  if (tree.empty()) return false;
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return false;
  program[length] = '\0';
  return std::strncmp(program, tree.c_str(), tree.size()) == 0 && program[tree.size()] == '/';
}

struct Documents {
  std::string rule;
  std::string usb;
};

const Documents& documents() {
  static const Documents found = [] {
    Documents paths;
    if (runs_from_build_tree()) {
      paths.rule = std::string(WRENLO_TREE_SOURCE_DIR) + "/packaging/udev/70-wrenlo.rules";
      paths.usb = std::string(WRENLO_TREE_SOURCE_DIR) + "/docs/usb.md";
    } else {
      const std::string installed_rule = WRENLO_INSTALLED_RULE;
      paths.rule = installed_rule.empty() ? std::string(WRENLO_INSTALLED_DOC_DIR) + "/udev/70-wrenlo.rules"
                                          : installed_rule;
      paths.usb = std::string(WRENLO_INSTALLED_DOC_DIR) + "/docs/usb.md";
    }
    return paths;
  }();
  return found;
}

}  // namespace

const char* udev_rule_document() { return documents().rule.c_str(); }

const char* usb_document() { return documents().usb.c_str(); }

const char* built_in_usb_ids() { return WRENLO_BUILT_IN_USB_IDS[0] != '\0' ? WRENLO_BUILT_IN_USB_IDS : nullptr; }

const char* usb_setting_in_use(const char* setting_text, bool* built_in) {
  *built_in = setting_text == nullptr && built_in_usb_ids() != nullptr;
  return *built_in ? built_in_usb_ids() : setting_text;
}
