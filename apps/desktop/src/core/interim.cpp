/*
 * Builds the `unsupported` error, its detail text joining the area and the command name.
 */
#include "interim.hpp"

#include <string>

namespace kvr_desktop {

kvr_core::AppError not_built_error(std::string_view area, std::string_view command) {
  return kvr_core::unsupported_error("功能尚未完成", std::string(area) + "还没有做好，命令 " + std::string(command) + " 暂时不能用");
}

}  // namespace kvr_desktop
