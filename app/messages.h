// The system's failure messages, shown by the desktop program in its notice
// and written by sintesi-cli after "Errore: ".
#pragma once

namespace sintesi {

inline constexpr const char acquire_failed[] = "Acquisizione tags svg fallita.";
inline constexpr const char write_failed[] = "Scrittura versione sintetica fallita.";

}  // namespace sintesi
