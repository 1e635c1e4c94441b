#pragma once

// The mouse messages a tray icon sends to its window, as the system numbers
// them. Views translate their own events into these; the core acts on them.

namespace veltrax {

inline constexpr int kMouseMove = 512;
inline constexpr int kLeftButtonDown = 513;
inline constexpr int kLeftButtonUp = 514;
inline constexpr int kLeftButtonDoubleClick = 515;
inline constexpr int kRightButtonDown = 516;
inline constexpr int kRightButtonUp = 517;
inline constexpr int kRightButtonDoubleClick = 518;
inline constexpr int kMiddleButtonDown = 519;
inline constexpr int kMiddleButtonUp = 520;
inline constexpr int kMiddleButtonDoubleClick = 521;

}  // namespace veltrax
