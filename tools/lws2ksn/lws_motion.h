// Motions of scenes of versions 2 to 5: one envelope per channel, turned into
// a KSN track of as few keys as reproduce the envelopes at every whole frame
// once the track is written as KSN text and read back.
#pragma once

#include <cstdint>
#include <vector>

#include "lws_envelope.h"
#include "scene/scene.h"

struct LwsMotion {
    std::vector<LwsEnvelope> channels;  // position x, y, z; heading, pitch, bank; scale x, y, z; ...
    std::vector<bool> present;          // a channel without an envelope holds its rest value
};

struct LwsFrames {
    int32_t first;        // max(FirstFrame, 0)
    int32_t last;         // LastFrame, at least first
    double fps;           // key times are seconds: frame = seconds x fps
    double per_turn;      // the file's angle units a turn: LWS_DEGREES or LWS_RADIANS
};

// The values at `frame` in the engine's conventions (lws_engine_axes).
void lws_motion_values(const LwsMotion &motion, const LwsFrames &frames, int32_t frame, float *values);

// The tolerance a track meets at every frame (track_fit_within), the angles
// being channels 3 to 5.
bool lws_motion_within(float got, float want, int channel);

// The track (channels as the motion has, at most 32) whose track_evaluate
// gives, at every whole frame from frames.first to frames.last, the motion's
// converted values within lws_motion_within. The track is the one the KSN
// parser builds from its written keys: every number already holds what the
// text keeps (track_fit_number), and it has a key at time 0, since the parser
// starts each track with one there. Null when an allocation failed.
[[nodiscard]] Track *lws_motion_track(const LwsMotion &motion, const LwsFrames &frames);
