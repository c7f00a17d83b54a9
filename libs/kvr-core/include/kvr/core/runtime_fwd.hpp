#pragma once
// For headers that only hold or pass the runtime: no Asio behind it.

namespace kvr_core {

struct RuntimeOptions;
class Runtime;

}  // namespace kvr_core
