#pragma once
// Named loggers for the desktop targets (`kvr_desktop`, `kvr_desktop::window`, ...).

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kvr_desktop {

[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);
// Sets every desktop logger to a level name ("error" … "trace"); unknown names are ignored.
void apply_log_level(std::string_view level);

}  // namespace kvr_desktop
