/*
 * Derives the gateway's own domain and anonymous address from the run's settings.
 */
#include "gate/identity.h"

// The reference points into run, so it must not outlive it.
const std::string& suite_domain(const GateRun& run) {
  return run.suite_domain.empty() ? run.gateway_domain : run.suite_domain;
}

std::string anonymous_address(const GateRun& run) { return "anonymous@" + suite_domain(run); }
