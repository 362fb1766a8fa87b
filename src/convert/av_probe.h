#pragma once

#include "convert/custom_av_probe.h"

// The probe the program creates; it adds nothing to its base.
class TAVProbe : public TCustomAVProbe {
public:
    TAVProbe() = default;
    ~TAVProbe() override { Close(); }
};
