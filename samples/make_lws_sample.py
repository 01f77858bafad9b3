#!/usr/bin/env python3
"""Writes the sample LightWave scene orbit.lws (scene version 3) next to this script.

Version 3 is the scene text of LightWave 6 and later: one keyword and its values
per line; items are added with LoadObjectLayer, AddNullObject, AddLight and
AddCamera and refer to each other by item id (8 hexadecimal digits: the kind,
1 object, 2 light, 3 camera, then the item's number of its kind); each motion is
NumChannels and one envelope per channel, whose keys are "Key value time
shape p1 .. p6" with times in seconds and angles in radians.

The scene loads lantern.lwo (samples/make_lwo2_sample.py) and cube.lwo
(samples/make_samples.py): a null object spins, the lantern hangs from it and
swings with Hermite and Bezier spans and an oscillating post behaviour, the
cube steps and bounces on linear and TCB keys; the camera follows a 2D Bezier
span and looks at the lantern. Words the converter does not read (ShowObject's
neighbours, plug-in blocks) are left in, as LightWave writes them.
"""
import math
import os

TCB, HERMITE, BEZIER, LINEAR, STEPPED, BEZIER2 = range(6)
RESET, CONSTANT, REPEAT, OSCILLATE, OFFSET, LINEAR_BEHAVIOUR = range(6)


def envelope(keys, pre=CONSTANT, post=CONSTANT):
    lines = ["{ Envelope", "  %d" % len(keys)]
    for value, time, shape, *params in keys:
        params = list(params) + [0] * (6 - len(params))
        lines.append("  Key %g %g %d %s" % (value, time, shape, " ".join("%g" % p for p in params)))
    lines += ["  Behaviors %d %d" % (pre, post), "}"]
    return lines


def motion(keyword, channels):
    lines = [keyword, "NumChannels %d" % len(channels)]
    for number, channel in enumerate(channels):
        lines.append("Channel %d" % number)
        lines += channel
    return lines


def still(value):
    return envelope([(value, 0.0, TCB)])


def scene():
    turn = 2 * math.pi
    lines = ["LWSC", "3", "", "FirstFrame 1", "LastFrame 90", "FrameStep 1", "PreviewFirstFrame 1",
             "PreviewLastFrame 90", "FramesPerSecond 30", ""]
    # item 10000000: a null object turning once every 3 seconds, over and over
    lines += ["AddNullObject 10000000 Pivot", "ShowObject 6 7"]
    lines += motion("ObjectMotion", [still(0), still(2), still(0),
                                     envelope([(0, 0, TCB), (turn, 3, LINEAR)], post=REPEAT),
                                     still(0), still(0), still(1), still(1), still(1)])
    lines += ["ShadowOptions 7", ""]
    # item 10000001: the lantern, hanging from the null object, swinging
    lines += ["LoadObjectLayer 1 10000001 lantern.lwo", "ShowObject 6 3"]
    lines += motion("ObjectMotion", [
        still(1.5), still(-2.5), still(0),
        still(0),
        envelope([(-0.4, 0, HERMITE, 0, 0, 0, 0, 0.8), (0.4, 1, HERMITE, 0, 0, 0, -0.8, 0.8),
                  (-0.4, 2, BEZIER, 0, 0, 0, -0.6, 0.6)], post=OSCILLATE),
        envelope([(0, 0, TCB), (0.2, 1, TCB, 0.5, 0, 0), (0, 2, TCB, 0, -0.5, 0.3)], post=REPEAT),
        still(1), still(1), still(1)])
    lines += ["ParentItem 10000000", "Plugin ItemMotionHandler 1 LW_Oscillator", "  Settings 1 2 3",
              "EndPlugin", "ShadowOptions 7", ""]
    # item 10000002: the cube, stepping up and bouncing
    lines += ["LoadObjectLayer 1 10000002 cube.lwo", "ShowObject 6 2"]
    lines += motion("ObjectMotion", [
        envelope([(-3, 0, TCB), (3, 3, LINEAR)], post=OFFSET),
        envelope([(0, 0, TCB), (1, 0.5, STEPPED), (2, 1, STEPPED), (0, 1.5, TCB, -0.5, 0, 0)], post=REPEAT),
        still(2),
        envelope([(0, 0, TCB), (math.pi / 2, 1.5, TCB, 0, 0, 0.5)], pre=LINEAR_BEHAVIOUR, post=LINEAR_BEHAVIOUR),
        still(0), still(0),
        envelope([(1, 0, TCB), (1.5, 1, TCB), (1, 2, TCB)], post=OSCILLATE), still(1), still(1)])
    lines += ["ShadowOptions 7", ""]
    lines += ["AmbientColor 1 1 1", "AmbientIntensity 0.25", ""]
    # item 20000000: a spotlight whose intensity is an envelope
    lines += ["AddLight 20000000", "LightName Lamp", "ShowLight 0 5"]
    lines += motion("LightMotion", [still(0), still(4), still(-4), still(0), still(0.6), still(0)])
    lines += ["LightColor 1 0.9 0.7", "LightIntensity (envelope)"]
    lines += envelope([(0.8, 0, TCB), (1.2, 3, TCB)])
    lines += ["AffectCaustics 1", "LightType 2", "LightConeAngle 30", "ShadowType 1", ""]
    # item 30000000: the camera on a 2D Bezier span, looking at the lantern
    lines += ["AddCamera 30000000", "CameraName Camera", "ShowCamera 1 2"]
    lines += motion("CameraMotion", [
        envelope([(0, 0, BEZIER2, 0, 0, 1, 2), (4, 3, BEZIER2, -1, -2, 0, 0)]),
        still(1), still(-8), still(0), still(0), still(0)])
    lines += ["ZoomFactor 3.2", "TargetItem 10000001", ""]
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "orbit.lws"), "w", newline="\n") as out:
        out.write(scene())


if __name__ == "__main__":
    main()
