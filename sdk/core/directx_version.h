// The DirectX version text of the machine ("DirectX 9.0c", "N/A", ...).
#pragma once

namespace kvsdk {

// Always writes a text.
void GetDirectXVersionText(char* out);

}  // namespace kvsdk
