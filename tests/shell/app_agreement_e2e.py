#!/usr/bin/env python3
"""The application and parlomi-transcribe give the same text for the same recording.

Several dictations in a row go through the parlomi program on the test desktop (F8, espeak-ng
into the virtual microphone, the silence auto-stop) with `save_recordings` on. The generated
model's answer depends on the audio: a recording with little speech says one sentence, one
with more speech another. Each text that arrives in the focused window must be exactly what
parlomi-transcribe prints for the recording the application kept, with the same settings; and
the dictations must not all say the same thing (each stands alone).

usage: app_agreement_e2e.py PARLOMI TRANSCRIBE TEXTBOX MAKE_MODEL
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import (TextWindow, ensure_planted_model, fail, focus_window,  # noqa: E402
                         fresh_home, run, start_program, wait_for)

PARLOMI, TRANSCRIBE, TEXTBOX, MAKE_MODEL = sys.argv[1:5]
SHORT_TEXT = "A short one."
LONG_TEXT = "This dictation went on for a while."
HOME = os.environ["PARLOMI_HOME"]

# What is said, in order: short and long utterances alternate, so that a dictation conditioned
# on the one before it, or a tool that hears the audio differently, gives a different text.
UTTERANCES = [
    "Yes.",
    "Please write down this longer sentence for me, and then a second one right after it. "
    "And here is a third part of it as well.",
    "Thanks.",
]


def prepare_home():
    # Each dictation goes into a cleared text window and is compared alone.
    fresh_home(HOME, {"silence_duration": 1.0, "save_recordings": True,
                      "space_between_dictations": False})
    # Speech of more than 1.5 s says the long text, less the short one. A compact shape: every
    # transcription, in the application and in parlomi-transcribe, runs the encoder over a 30 s
    # window, and the agreement does not depend on the model's size.
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         SHORT_TEXT, "--plant-long-text", LONG_TEXT, "--sound-threshold", "1.5",
                         "--width", "128", "--heads", "2", "--layers", "1")


def dictate(log, box, index, sentence):
    """One dictation into the emptied text window; returns (delivered text, kept recording)."""
    speech = os.path.join(HOME, f"speech-{index}.wav")
    run("espeak-ng", "-w", speech, sentence)
    box.clear()
    focus_window(box.window)
    mark = log.count()
    box_mark = box.lines.count()
    run("xdotool", "key", "F8")
    wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
    if subprocess.run(["paplay", "--device=vmic_sink", speech]).returncode != 0:
        fail("paplay could not play into the virtual microphone")
    _, saved = wait_for(lambda: log.find(r"Recording saved to (.*)$", mark), 30,
                        "the kept recording")
    _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 60,
                         "the transcript")
    text = output.group(1)
    box.wait_for_text(text, box_mark)
    return text, saved.group(1).strip()


def main():
    prepare_home()
    box = TextWindow(TEXTBOX)
    app, log = start_program(PARLOMI)
    delivered = []
    try:
        wait_for(lambda: log.find(r"Parlomi is ready"), 30, "the application to start")
        wait_for(lambda: log.find(r"Model loaded successfully"), 60, "the model to load")
        for index, sentence in enumerate(UTTERANCES):
            delivered.append(dictate(log, box, index, sentence))
    finally:
        app.terminate()
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
        box.close()

    env = dict(os.environ, HF_HUB_OFFLINE="1")
    for index, (text, recording) in enumerate(delivered):
        if not os.path.isfile(recording):
            fail(f"dictation {index}: the kept recording {recording} is missing")
        printed = subprocess.run([TRANSCRIBE, recording], env=env, capture_output=True,
                                 text=True, timeout=120)
        if printed.returncode != 0:
            fail(f"parlomi-transcribe failed on {recording}: {printed.stderr.strip()}")
        tool_text = printed.stdout.strip()
        print(f"dictation {index}: application {text!r}, parlomi-transcribe {tool_text!r}",
              flush=True)
        if tool_text != text:
            fail(f"dictation {index}: the application delivered {text!r}, "
                 f"parlomi-transcribe printed {tool_text!r} for the same recording")
    texts = [text for text, _ in delivered]
    if set(texts) != {SHORT_TEXT, LONG_TEXT}:
        fail(f"the dictations did not say both planted texts: {texts}")
    print("PASS", flush=True)


main()
