#!/usr/bin/env python3
"""Compares the whisper engine, running our converted CTranslate2 models, with the numpy reference.

For one small random model (multilingual vocabulary) saved as float32, float16 and int8, the
engine's log-mel features, encoder output and the logits of the first three decoding steps must
match the reference within the tolerances below; for float32, 20 greedily decoded tokens must be
the same. Both of the engine's attention paths are checked: flash attention (what the recognizer
runs) and the plain one.

With --gpu the engine runs on its first GPU device (for the tests: Mesa's software Vulkan
device) and the float16 model is checked there, with both attention paths, against the float16
tolerances.

usage: check_against_engine.py GENERATOR PROBE WORK_DIR [--gpu]
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whisper_reference as ref  # noqa: E402

SHAPE = ["--width", "64", "--heads", "2", "--layers", "2", "--vocab", "multi", "--seed", "7"]
# Relative error = max |engine - reference| / max |reference|.
# The engine runs float32 files with float16 weights (it cannot run float32 convolutions); the
# reference rounds the same weights, so float32 and float16 files both compare tightly. What is
# left: the engine rounds activations to float16 for its float16 matrix products and attention
# and evaluates GELU through a float16 table. int8 files are requantized to blocks of 32 (Q8_0).
# Measured on this model: mel 2.1e-5; float32/float16 encoder 5.6e-4, logits 6.9e-4; int8 1.2e-2
# (flash attention: float32/float16 encoder 5.9e-4, logits 6.2e-4; int8 1.0e-2 and 1.4e-2).
# The unpatched engine's flash attention differed by about 4e-2 (it attended to the zero padding
# of the encoder's 1500 positions), and its decoding steps by 1.4e-2 (a float16 accumulator);
# our engine patches make it attend to the real positions only and sum in float32.
TOLERANCE = {
    "float32": {"mel": 5e-5, "encoder": 2e-3, "logits": 2e-3},
    "float16": {"mel": 5e-5, "encoder": 2e-3, "logits": 2e-3},
    "int8": {"mel": 5e-5, "encoder": 3e-2, "logits": 3e-2},
}


def test_audio():
    """5 s of a gliding tone with harmonics over low noise, deterministic."""
    t = np.arange(5 * 16000) / 16000.0
    freq = 200 + 300 * t
    phase = 2 * np.pi * np.cumsum(freq) / 16000.0
    signal = 0.3 * np.sin(phase) + 0.1 * np.sin(3 * phase) + 0.01 * np.random.RandomState(3).randn(len(t))
    return signal.astype(np.float32)


def rel_error(a, b):
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


def main():
    generator, probe, work = sys.argv[1:4]
    on_gpu = sys.argv[4:] == ["--gpu"]
    stored_types = ("float16",) if on_gpu else ("float32", "float16", "int8")
    device = "gpu" if on_gpu else "cpu"
    os.makedirs(work, exist_ok=True)
    audio = test_audio()
    audio_file = os.path.join(work, "audio.f32")
    audio.tofile(audio_file)
    failures = []
    for stored, attention in [(s, a) for s in stored_types for a in ("flash", "plain")]:
        folder = os.path.join(work, "model-" + stored)
        out = os.path.join(work, "engine-%s-%s" % (stored, attention))
        if attention == "flash":  # written once per stored type
            subprocess.run([generator, folder, "--type", stored] + SHAPE, check=True)
        subprocess.run([probe, folder, "default", audio_file, out, attention, device], check=True)

        # The engine keeps matrices of float models and every convolution kernel in float16.
        model = ref.Whisper(folder, gelu_form="tanh", half_matrices=stored != "int8", half_convs=True)
        mel = ref.log_mel(audio, model.n_mels)
        memory = model.encode(mel)
        prompt = [int(t) for t in open(os.path.join(out, "prompt.txt")).read().split()]
        engine_tokens = [int(t) for t in open(os.path.join(out, "tokens.txt")).read().split()]

        engine_mel = np.fromfile(os.path.join(out, "mel.f32"), np.float32).reshape(mel.shape)
        engine_enc = np.fromfile(os.path.join(out, "encoder.f32"), np.float32).reshape(memory.shape)
        n_vocab = model.w["decoder/embeddings/weight"].shape[0]
        engine_logits = np.fromfile(os.path.join(out, "logits.f32"), np.float32).reshape(-1, n_vocab)

        # Teacher-forced on the engine's own choices, so every step compares the same input.
        steps = engine_logits.shape[0]
        ref_logits = model.logits(prompt + engine_tokens[: steps - 1], memory)[len(prompt) - 1:]
        errors = {
            "mel": rel_error(engine_mel, mel),
            "encoder": rel_error(engine_enc, memory),
            "logits": rel_error(engine_logits, ref_logits),
        }
        line = "%-8s %-5s " % (stored, attention) + "  ".join("%s %.2e (limit %.0e)" % (k, v, TOLERANCE[stored][k])
                                           for k, v in errors.items())
        print(line)
        for key, value in errors.items():
            if not value <= TOLERANCE[stored][key]:
                failures.append("%s %s %s error %.3e > %.0e" % (stored, attention, key, value,
                                                                TOLERANCE[stored][key]))

        if stored == "float32":
            tokens = []
            seq = list(prompt)
            for _ in range(len(engine_tokens)):
                nxt = int(np.argmax(model.logits(seq, memory)[-1]))
                tokens.append(nxt)
                seq.append(nxt)
            print("greedy   engine    %s" % engine_tokens)
            print("greedy   reference %s" % tokens)
            if tokens != engine_tokens:
                failures.append("float32 %s greedy tokens differ" % attention)
            erf_model = ref.Whisper(folder, gelu_form="erf", half_matrices=True, half_convs=True)
            erf_memory = erf_model.encode(mel)
            print("float32 encoder: exact-GELU reference vs tanh-GELU reference %.2e, "
                  "vs engine %.2e" % (rel_error(memory, erf_memory), rel_error(engine_enc, erf_memory)))
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("engine matches the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
