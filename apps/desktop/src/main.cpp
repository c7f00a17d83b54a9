// Kavrel entry point. The window and the command layer come with the desktop shell.
#include "kvr/core/logging.hpp"

int main() {
  kvr_core::init_logging();
  KVR_WARN("kvr_desktop", "主窗口尚未实现，程序退出");
  return 0;
}
