/*
 * One process-wide pair of factors, built on the first call and shared by every caller.
 */
#include "services/options/MouseScaleFactors.h"

MouseScaleFactors& GetMouseScaleFactors() {
    static MouseScaleFactors factors;
    return factors;
}
