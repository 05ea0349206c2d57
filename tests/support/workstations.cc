// Workstations of the built program, each on its own loopback address.
#include "support/workstations.h"

// Runs the built program as receiver or sender on a shared TestNet, adding /L to the arguments of
// both. startReceiver returns with the child still running, once its waiting line appears or 15
// seconds pass; runSender then blocks until the sender ends.
Child Workstations::startReceiver(const std::string& id, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extraEnv) {
    std::vector<std::string> all = args;
    all.push_back("/L");
    std::vector<std::string> env = net.env(id, 2);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    Child child = startChild(programPath(), all, env);
    waitForOutput(&child, WAITING_LINE, 15000);
    return child;
}

int Workstations::runSender(Child* sender, const std::string& id,
                            const std::vector<std::string>& args, int n) {
    std::vector<std::string> all = args;
    all.push_back("/L");
    return runChild(sender, programPath(), all, net.env(id, n), 120000);
}

// Takes the last match, from the newline before it, which is kept, through "bytes)", whose 6
// characters are the + 6.
std::string totalsLine(const std::string& output) {
    size_t at = output.rfind(" file(s) copied. (");
    if (at == std::string::npos) return "";
    size_t start = output.rfind('\n', at);
    size_t end = output.find("bytes)", at);
    if (end == std::string::npos) return "";
    return output.substr(start, end + 6 - start);
}
