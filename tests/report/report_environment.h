#pragma once

// The environment a test starts pelzwick-report in: the test's own, with the
// language of the command's messages set explicitly, so that the texts a test
// checks do not depend on the locale the suite runs under.

#include <string>
#include <vector>

extern char** environ;

namespace pelzwick::test {

class ReportEnvironment {
public:
    // `language`: what decides the language, e.g. {"PELZWICK_LANG=ja"} or
    // {"LANG=en_US.UTF-8"}; every inherited variable that could decide it
    // is left out.
    explicit ReportEnvironment(const std::vector<std::string>& language = {"PELZWICK_LANG=en"}) {
        static const char* const kDeciding[] = {"PELZWICK_LANG=", "LANG=", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=",
                                                "LC_NUMERIC="};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string variable = *e;
            bool deciding = false;
            for (const char* name : kDeciding) {
                deciding = deciding || variable.rfind(name, 0) == 0;
            }
            if (!deciding) {
                variables.push_back(variable);
            }
        }
        variables.insert(variables.end(), language.begin(), language.end());
    }

    void Add(const std::string& variable) { variables.push_back(variable); }

    // For posix_spawn; valid while this object is unchanged.
    char** Get() {
        pointers.clear();
        for (std::string& variable : variables) {
            pointers.push_back(variable.data());
        }
        pointers.push_back(nullptr);
        return pointers.data();
    }

private:
    std::vector<std::string> variables;
    std::vector<char*> pointers;
};

}  // namespace pelzwick::test
