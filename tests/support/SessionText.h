// Reading a saved session.dat in tests. Header-only so display tests can use it too.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace sessiontest {

// The event times saved for the profile named name, in file order.
inline std::vector<double> SavedEventTimes(const std::string& session, const std::string& name) {
    std::vector<double> times;
    std::istringstream lines(session);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("PROFILE:", 0) == 0) inside = line == "PROFILE:" + name;
        else if (inside && !line.empty() && line.rfind("PROFILESETTINGS:", 0) != 0)
            times.push_back(std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr));
    }
    return times;
}

}  // namespace sessiontest
