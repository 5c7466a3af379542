#pragma once

// How the splash and the story views present themselves to assistive technology: the splash is
// one element that speaks for everything in it; the animated mark and the story player are
// decoration and report themselves invisible.

namespace kw::app::OnboardingAccessibility {

// Registers the interfaces once per process; every view of this kind calls it when made.
void install();

}  // namespace kw::app::OnboardingAccessibility
