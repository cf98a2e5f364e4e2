// The BrowseTargets value of the management objects' configuration: a list
// is refused with a ConfigError naming the entry, or each entry has a host
// and a port, and the entries, written back as "host:port", read the same.
#include <cstddef>
#include <string>
#include <vector>

#include "components/sqldmo/browse.h"
#include "fuzz/fuzz_support.h"

using quillfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<sqldmo::BrowseTarget> targets;
    try {
        targets = sqldmo::ParseTargets(quillfuzz::Bytes(data, size));
    } catch (const sqldmo::ConfigError& e) {
        Require(e.message.starts_with("invalid browse target '"), "a refusal names the entry");
        return 0;
    }
    std::string asConfigured;
    std::string withPorts;
    for (const auto& t : targets) {
        Require(!t.host.empty() && t.port != 0, "a target has a host and a port");
        Require(t.text.find_first_of(";, \t") == std::string::npos, "a target is one entry");
        asConfigured += t.text + ";";
        withPorts += t.host + ":" + std::to_string(t.port) + " ";
    }
    Require(sqldmo::ParseTargets(asConfigured) == targets, "the entries read back the same");
    const auto again = sqldmo::ParseTargets(withPorts);
    Require(again.size() == targets.size(), "the entries with their ports read back");
    for (std::size_t i = 0; i < again.size(); ++i) {
        Require(again[i].host == targets[i].host && again[i].port == targets[i].port,
                "an entry with its port reads back to the same host and port");
    }
    return 0;
}
