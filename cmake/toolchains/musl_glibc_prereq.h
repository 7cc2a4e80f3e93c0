// libstdc++'s headers ask which glibc they sit on; under musl the answer is
// none, so every glibc-only branch is left out.
#pragma once
#define __GLIBC_PREREQ(major, minor) 0
