#pragma once

// The program's texts as a user receives them: ISO-8859-2 bytes, written out
// here independently of the program so that the tests compare against the
// contract and not against the code.

#include <string>

namespace expected {

inline const std::string usage =
    "Program przetwarza argumenty: \n\t-u login\n\t-p pass\n\t-d domena\n"
    "\t-V wy\xb6wietla aktualn\xb1 wersje programu\n"
    "\t-b N  uruchamia si\xea w tle, i aktualizuje dns co N minut (min 5)\n";

inline const std::string help = "brak argument\xf3w\n";

inline const std::string interval_too_small =
    "za ma\xb3"
    "a warto\xb6\xe6 parametru update\n";

inline std::string too_long(char option, std::size_t capacity) {
  return std::string("za d\xb3uga warto\xb6\xe6 parametru -") + option + " (maks. " +
         std::to_string(capacity) + " znak\xf3w)\n";
}

inline std::string banner(const std::string& web_address, const std::string& version) {
  return "Klient dynamicznego dns'u - " + web_address + "\nWersja " + version + "\n";
}

inline std::string trace_line(const std::string& login, const std::string& ip,
                              const std::string& domena) {
  return "wysy\xb3"
         "am: ver_msg=2,login=" +
         login + ",pass=********,ip=" + ip + ",domena=" + domena + ",id_msg=1\n";
}

inline std::string notice(int minutes) {
  return "Klient dzia\xb3"
         "a w tle, update co " +
         std::to_string(minutes) + " minut\n";
}

// The C library's own words, which the program passes on (getopt's
// complaints, the system's error texts), and how its stdout buffers. The
// clients may be built on musl (the static preset), which differs from glibc
// in both.
#if CLIENT_LIBC_MUSL
inline const std::string invalid_option_x = "ddns-client: unrecognized option: x\n";
inline const std::string too_many_open_files = "No file descriptors available";
inline const std::string network_unreachable = "Network unreachable";
inline constexpr bool first_line_held_back = false;
#else
inline const std::string invalid_option_x = "ddns-client: invalid option -- 'x'\n";
inline const std::string too_many_open_files = "Too many open files";
inline const std::string network_unreachable = "Network is unreachable";
inline constexpr bool first_line_held_back = true;
#endif

}  // namespace expected
