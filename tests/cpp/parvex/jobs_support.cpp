/*
 * Lets the RUVA_STRESS_SECONDS environment variable set a test's duration, using the fallback
 * unless it begins with a positive number.
 */
#include <cstdlib>

#include "test_jobs.hpp"

namespace parvex_test {

double stress_seconds(double fallback) {
    const char* text = std::getenv("RUVA_STRESS_SECONDS");
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return (end != text && seconds > 0) ? seconds : fallback;
}

}  // namespace parvex_test
