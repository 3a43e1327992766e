// Real-time pacing: a 2-second run of the demo, idle after its boot, at
// --realtime factors 1 and 10, and unpaced; prints simulated over wall time
// and the host CPU time the process used (sleeping, not spinning).
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const std::string sim = VARNOK_BIN_DIR "/varnok-sim", image = VARNOK_FIRMWARE_DIR "/tamper-demo.elf";
  constexpr double kSimSeconds = 2.0;
  for (const char* pacing : {"--realtime", "--realtime=10", "--no-realtime"}) {
    const std::string cmd = sim + " --run-for 2s " + pacing + " " + image + " >/dev/null 2>&1 </dev/null";
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    std::printf("%-14s 2 s simulated in %7.3f s wall: ratio %8.2f, host CPU %.3f s (exit %d)\n", pacing, wall,
                kSimSeconds / wall, cpu, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}
