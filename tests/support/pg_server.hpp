// A throwaway PostgreSQL server for tests: a cluster made by initdb in a temporary folder, run by
// an unprivileged user (nobody, when the tests run as root, for postgres refuses root), heard on
// a Unix socket in that folder only. Each caller gets a database of its own; the server is
// stopped and its folder removed when the object goes, and it dies with the test process should
// that be killed.
//
//   PgServer& pg = PgServer::shared();
//   std::string uri = pg.createDatabase();   // postgresql://postgres@%2Ftmp%2F…/t1
#pragma once
#include <libpq-fe.h>
#include <pwd.h>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PgServer {
 public:
  PgServer() {
    bin_ = binDir();
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-pg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("PgServer: mkdtemp failed");
    dir_ = tmpl;
    try {
      if (geteuid() == 0) {
        passwd* pw = getpwnam("nobody");
        if (!pw) throw std::runtime_error("PgServer: no user nobody to run postgres as");
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("PgServer: cannot hand the folder over");
      }
      int rc = wait(spawn({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8",
                           "--locale=C", "--no-sync"}));
      if (rc != 0) throw std::runtime_error("PgServer: initdb failed (" + std::to_string(rc) + "): " + log());
      pid_ = spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-c", "listen_addresses=", "-c",
                    "max_connections=200"});
      waitReady();
    } catch (...) {
      stop();
      throw;
    }
  }
  ~PgServer() { stop(); }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The server of this test process, started on first use and stopped when the process exits.
  static PgServer& shared() {
    static std::unique_ptr<PgServer> server = std::make_unique<PgServer>();
    return *server;
  }

  // A new, empty database; its URI.
  std::string createDatabase() {
    static std::atomic<int> next{0};
    std::string name = "t" + std::to_string(++next);
    exec("postgres", "CREATE DATABASE " + name);
    return uri(name);
  }

  std::string uri(const std::string& database, const std::string& user = "postgres") const {
    std::string host;
    for (char c : dir_) host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://" + user + "@" + host + "/" + database;
  }

  // A login role that must give `password` (SCRAM) and a new database it owns; the database's
  // URI as that role, without the password. The other roles keep trusting the socket.
  std::string databaseWithPassword(const std::string& role, const std::string& password) {
    exec("postgres", "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
    exec("postgres", "CREATE DATABASE " + role + "_db OWNER " + role);
    const std::string hba = dir_ + "/data/pg_hba.conf";
    std::string rules;
    {
      std::ifstream in(hba);
      std::stringstream ss;
      ss << in.rdbuf();
      rules = ss.str();
    }
    {
      std::ofstream out(hba, std::ios::trunc);
      out << "local all " << role << " scram-sha-256\n" << rules;
    }
    exec("postgres", "SELECT pg_reload_conf()");
    // The server reads the rules again in its own time: until a login without the password is
    // refused, the rule is not in force yet.
    const std::string u = uri(role + "_db", role);
    for (int i = 0; i < 250; ++i) {
      PGconn* c = PQconnectdb(u.c_str());
      bool asks = PQstatus(c) != CONNECTION_OK && PQconnectionNeedsPassword(c);
      PQfinish(c);
      if (asks) return u;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("PgServer: the password rule for " + role + " did not take effect");
  }

  // Runs constant SQL in `database`; throws with the server's message on failure.
  void exec(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(uri(database).c_str());
    PGresult* res = PQexec(conn, sql.c_str());
    auto status = PQresultStatus(res);
    std::string err = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("PgServer: " + err);
  }

  const std::string& dir() const { return dir_; }

 private:
  static std::string binDir() {
    std::string out;
    if (FILE* p = popen("pg_config --bindir 2>/dev/null", "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (!out.empty() && access((out + "/initdb").c_str(), X_OK) == 0) return out;
    for (const char* v : {"17", "16", "15", "14", "13"}) {
      std::string dir = std::string("/usr/lib/postgresql/") + v + "/bin";
      if (access((dir + "/initdb").c_str(), X_OK) == 0) return dir;
    }
    throw std::runtime_error("PgServer: no initdb found (install postgresql)");
  }

  // Starts `argv` as the server's user, its output going to the folder's log.
  pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string logPath = dir_ + "/log";
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("PgServer: fork failed");
    if (pid == 0) {
      if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
      // Set after the change of user, which clears it: the server goes down (at once, SIGQUIT)
      // with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      if (getppid() != parent) _exit(125);
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        ::close(fd);
      }
      ::chdir(dir_.c_str());
      execv(args[0], args.data());
      _exit(127);
    }
    return pid;
  }

  static int wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string log() const {
    std::ifstream in(dir_ + "/log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void waitReady() {
    const std::string conninfo = uri("postgres");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(conninfo.c_str()) != PQPING_OK) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("PgServer: postgres exited: " + log());
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("PgServer: postgres did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    if (pid_ > 0) {
      // Immediate shutdown: nothing of the cluster is kept, so nothing needs writing out first.
      kill(pid_, SIGQUIT);
      wait(pid_);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  std::string bin_;
  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_support
