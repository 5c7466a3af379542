#pragma once

namespace kw::Brand {

// The product's display name, as every screen shows it.
inline constexpr char appName[] = "Halvorn Duro";
// The two-letter logo mark.
inline constexpr char logoMark[] = "HV";
// The managed engine's name; also its folder name under Runtime.
inline constexpr char engineName[] = "HalvornRuntime-2.0";
// The default bottle, the one that holds the Steam client.
inline constexpr char bottleName[] = "main";

} // namespace kw::Brand
