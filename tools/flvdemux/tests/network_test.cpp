// Network inputs against a local nginx started by the test on loopback
// ports: a file over HTTP with byte ranges (read as a file: seeks, index
// checks) and without (read forward as a live stream), HTTP errors, and an
// RTMP stream published by ffmpeg to nginx's rtmp module. The listings are
// compared with those of the same file read from disk.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "tool_test.h"

namespace tooltest {
namespace {

const char kNginx[] = "/usr/sbin/nginx";
const char kRtmpModule[] = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A loopback port free now (the kernel's pick; released for nginx to take).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A program started in the background, its output into files.
pid_t spawn(const std::vector<std::string>& command, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Network : public Flvdemux {
 protected:
  void SetUp() override {
    Flvdemux::SetUp();
    if (!exists(kNginx)) GTEST_SKIP() << "nginx is not installed";
    // A port free when picked may be taken before nginx binds it (tests run
    // side by side): then again with other ports.
    for (int attempt = 0; attempt < 3 && nginx_ < 0; ++attempt) start_nginx();
    ASSERT_GT(nginx_, 0) << read_text(path("nginx.err")) << read_text(path("nginx.log"));
  }

  void start_nginx() {
    http_port_ = free_port();
    rtmp_port_ = exists(kRtmpModule) ? free_port() : -1;
    const std::string corpus = std::string(FLV_CORPUS_DIR) + "/";
    std::string conf;
    if (rtmp_port_ > 0) conf += std::string("load_module ") + kRtmpModule + ";\n";
    conf += "daemon off;\nmaster_process off;\npid " + path("nginx.pid") + ";\nerror_log " +
            path("nginx.log") + ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + temp + "_temp_path " + path(temp) + ";\n";
    }
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(http_port_) +
            ";\n    location /ranges/ { alias " + corpus + "; }\n    location /noranges/ { alias " +
            corpus + "; max_ranges 0; }\n  }\n}\n";
    if (rtmp_port_ > 0) {
      conf += "rtmp {\n  server {\n    listen 127.0.0.1:" + std::to_string(rtmp_port_) +
              ";\n    application live { live on; }\n  }\n}\n";
    }
    write_bytes(path("nginx.conf"), Bytes(conf.begin(), conf.end()));
    const pid_t pid = spawn({kNginx, "-c", path("nginx.conf"), "-p", dir_, "-e", path("nginx.log")},
                            path("nginx.out"), path("nginx.err"));
    if (pid < 0) return;
    auto ready = [&] { return accepts(http_port_) && (rtmp_port_ < 0 || accepts(rtmp_port_)); };
    for (int i = 0; i < 100 && !ready(); ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // it exited: a port was taken
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready()) {
      nginx_ = pid;
    } else {
      kill(pid, SIGTERM);
      wait_exit(pid);
    }
  }

  void TearDown() override {
    if (nginx_ > 0) {
      kill(nginx_, SIGTERM);
      wait_exit(nginx_);
    }
    Flvdemux::TearDown();
  }

  std::string url(const std::string& location, const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + location + "/" + file;
  }
  static std::string corpus_path(const std::string& file) {
    return std::string(FLV_CORPUS_DIR) + "/" + file;
  }

  pid_t nginx_ = -1;
  int http_port_ = -1, rtmp_port_ = -1;
};

TEST_F(Network, HttpWithRangesIsReadAsAFile) {
#ifndef FLVDEMUX_HAVE_CURL
  GTEST_SKIP() << "built without libcurl";
#endif
  for (const char* file : {"fixtures/h264_index_ffmpeg.flv", "realworld/gst_flvmux.flv"}) {
    SCOPED_TRACE(file);
    const std::string remote = url("ranges", file), local = corpus_path(file);
    struct Case {
      std::vector<std::string> args;
    } cases[] = {
        {{"packets", "--csv"}},
        {{"packets", "--seek", "1.5", "--max", "3"}},  // through the index
        {{"packets", "--sync", "forward"}},
        {{"check", "--json"}},
        {{"info", "--json"}},     // the FLV header and the frame counts too
        {{"packets", "--json"}},  // the tag positions too
        {{"tags", "--json"}},     // the tool's own reader
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1]);
      std::vector<std::string> over_http = c.args, from_disk = c.args;
      over_http.push_back(remote);
      from_disk.push_back(local);
      Outcome want = run(from_disk);
      Outcome got = run(over_http);
      EXPECT_EQ(got.status, want.status) << got.err;
      std::string expected = want.out;
      // check names its input.
      for (size_t at = expected.find(local); at != std::string::npos;
           at = expected.find(local, at + remote.size())) {
        expected.replace(at, local.size(), remote);
      }
      EXPECT_EQ(got.out, expected);
      EXPECT_EQ(got.err, "");
    }
    Outcome info = run({"info", remote});
    EXPECT_NE(info.out.find("stream        seekable"), std::string::npos) << info.out;
  }
  // extract writes what it writes from the file.
  Outcome local =
      run({"extract", "-o", path("local"), corpus_path("fixtures/flv1_custom8_mp3.flv")});
  Outcome remote =
      run({"extract", "-o", path("remote"), url("ranges", "fixtures/flv1_custom8_mp3.flv")});
  ASSERT_EQ(remote.status, 0) << remote.err;
  for (const char* suffix : {".mp3", ".sorenson-h263.flv"}) {
    EXPECT_TRUE(same_bytes(read_bytes(path("remote") + suffix), read_bytes(path("local") + suffix)))
        << suffix;
  }
}

TEST_F(Network, HttpWithoutRangesIsReadAsALiveStream) {
#ifndef FLVDEMUX_HAVE_CURL
  GTEST_SKIP() << "built without libcurl";
#endif
  const std::string file = "fixtures/h264_index_ffmpeg.flv";
  Outcome piped = run({"packets", "--csv", "-"}, corpus_path(file));
  Outcome got = run({"packets", "--csv", url("noranges", file)});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(parse_csv(got.out), parse_csv(piped.out));
  Outcome info = run({"info", url("noranges", file)});
  EXPECT_NE(info.out.find("stream        live"), std::string::npos) << info.out;
  // The tag listing reads a live URL as it reads standard input.
  Outcome tags_piped = run({"tags", "-"}, corpus_path(file));
  Outcome tags = run({"tags", url("noranges", file)});
  ASSERT_EQ(tags.status, 0) << tags.err;
  EXPECT_EQ(tags.out, tags_piped.out);
}

TEST_F(Network, UrlsThatCannotBeReadExitOne) {
#ifndef FLVDEMUX_HAVE_CURL
  GTEST_SKIP() << "built without libcurl";
#endif
  const int closed = free_port();
  struct Case {
    std::string url, message;
  } cases[] = {
      {url("ranges", "no/such.flv"), ": cannot open: HTTP status 404\n"},
      {"http://127.0.0.1:" + std::to_string(closed) + "/x.flv",
       ": cannot open: Couldn't connect to server\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run({"info", c.url});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flvdemux: " + c.url + c.message);
  }
}

// A subscriber waits on the live application; ffmpeg publishes the file in
// real time; the subscriber reads it to the publisher's end.
TEST_F(Network, RtmpStreamGivesThePublishedPackets) {
#ifndef FLVDEMUX_HAVE_RTMP
  GTEST_SKIP() << "built without librtmp";
#endif
  if (rtmp_port_ < 0) GTEST_SKIP() << "nginx's rtmp module is not installed";
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg to publish";
  const std::string file = corpus_path("fixtures/h264_index_ffmpeg.flv");
  const std::string stream = "rtmp://127.0.0.1:" + std::to_string(rtmp_port_) + "/live/test";
  std::vector<std::string> subscriber = {FLVDEMUX_BIN, "packets", "--csv", stream};
  std::istringstream emulator(FLVDEMUX_EMULATOR);
  std::vector<std::string> prefix;
  for (std::string word; emulator >> word;) prefix.push_back(word);
  subscriber.insert(subscriber.begin(), prefix.begin(), prefix.end());
  const pid_t reader = spawn(subscriber, path("rtmp.csv"), path("rtmp.err"));
  ASSERT_GT(reader, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // subscribed before the publish
  Outcome publish = run_program(
      {"ffmpeg", "-v", "error", "-nostdin", "-re", "-i", file, "-c", "copy", "-f", "flv", stream},
      "/dev/null", false);
  EXPECT_EQ(publish.status, 0) << publish.err;
  EXPECT_EQ(wait_exit(reader), 0) << read_text(path("rtmp.err"));
  EXPECT_EQ(read_text(path("rtmp.err")), "");
  const std::vector<Packet> got = parse_csv(read_text(path("rtmp.csv")));
  const std::vector<Packet> want = parse_csv(run({"packets", "--csv", file}).out);
  // A relay may join a moment late: what came is the file's end, in order,
  // most of it.
  ASSERT_GE(got.size(), want.size() * 9 / 10);
  ASSERT_LE(got.size(), want.size());
  const size_t skipped = want.size() - got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].track, want[skipped + i].track) << i;
    EXPECT_EQ(got[i].size, want[skipped + i].size) << i;
    EXPECT_EQ(got[i].md5, want[skipped + i].md5) << i;
  }
}

}  // namespace
}  // namespace tooltest
