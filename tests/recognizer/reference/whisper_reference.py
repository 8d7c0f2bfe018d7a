"""An independent Whisper forward pass in numpy, written from the architecture's definition.

It reads a CTranslate2 model folder itself (model.bin) and computes:
  - log-mel features: periodic Hann window of 400 samples, hop 160, centred STFT with reflect
    padding, power spectrum, Slaney mel filterbank (computed here as librosa defines it),
    log10 with a floor of 1e-10, clamped to (max - 8), then (x + 4) / 4; the audio is padded
    with 30 s of zeros first and the first 3000 frames form the window;
  - the encoder: conv1 (k=3, pad 1) + GELU, conv2 (k=3, stride 2, pad 1) + GELU, plus the
    stored positional encodings, pre-LayerNorm blocks (self-attention, MLP with GELU), final
    LayerNorm;
  - the decoder: token embeddings plus learned positions, pre-LayerNorm blocks with causal
    self-attention, cross-attention on the encoder output and an MLP, final LayerNorm, and the
    output projection tied to the token embeddings.
Every product is computed in float64. Weights can be rounded to float16 first, the storage the
engine gives them. GELU is selectable: "erf" (the exact form, which
CTranslate2 uses) or "tanh" (the approximation the whisper engine uses).
"""
import math
import struct

import numpy as np

DTYPES = {0: np.float32, 1: np.int8, 2: np.int16, 3: np.int32, 4: np.float16}


def read_model_bin(path):
    """Returns {name: float64 array} with int8/int16 weights dequantized, and the aliases."""
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values

    def string():
        (n,) = take("H")
        nonlocal pos
        s = data[pos:pos + n - 1].decode()
        pos += n
        return s

    take("I")
    string()
    take("I")
    (count,) = take("I")
    raw = {}
    for _ in range(count):
        name = string()
        (rank,) = take("B")
        shape = take("%dI" % rank) if rank else ()
        (dtype,) = take("B")
        (nbytes,) = take("I")
        if dtype == 5:
            bits = np.frombuffer(data, np.uint16, nbytes // 2, pos).astype(np.uint32) << 16
            arr = bits.view(np.float32)
        else:
            arr = np.frombuffer(data, DTYPES[dtype], nbytes // np.dtype(DTYPES[dtype]).itemsize, pos)
        raw[name] = (arr.reshape(shape), dtype)
        pos += nbytes
    (aliases,) = take("I")
    alias = {}
    for _ in range(aliases):
        a = string()
        alias[a] = string()
    weights = {}
    for name, (arr, dtype) in raw.items():
        if name.endswith("_scale"):
            continue
        value = arr.astype(np.float64)
        if dtype in (1, 2) and name + "_scale" in raw:
            scale = raw[name + "_scale"][0].astype(np.float64)
            value = value / (scale.reshape((-1,) + (1,) * (value.ndim - 1)) if scale.ndim else scale)
        weights[name] = value
    for a, target in alias.items():
        weights[a] = weights[target]
    return weights


def slaney_mel_filters(n_mels, sr=16000, n_fft=400):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0

    def hz_to_mel(f):
        return min_log_mel + math.log(f / min_log_hz) / logstep if f >= min_log_hz else f / f_sp

    def mel_to_hz(m):
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)

    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = mel_to_hz(np.linspace(0.0, hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    return weights * (2.0 / (mel_f[2:] - mel_f[:-2]))[:, None]


def log_mel(audio, n_mels):
    audio = np.concatenate([audio.astype(np.float64), np.zeros(480000)])
    padded = np.pad(audio, 200, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)  # periodic Hann
    n_frames = 1 + (len(padded) - 400) // 160
    frames = np.lib.stride_tricks.as_strided(
        padded, (n_frames, 400), (padded.strides[0] * 160, padded.strides[0]))
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2  # [frames, 201]
    power = power[:-1]  # the last frame is dropped
    mel = slaney_mel_filters(n_mels) @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0)[:, :3000]


def gelu(x, form):
    if form == "erf":
        erf = np.vectorize(math.erf)
        return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))
    return 0.5 * x * (1.0 + np.tanh(math.sqrt(2.0 / math.pi) * (x + 0.044715 * x ** 3)))


def layer_norm(x, w, scope):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w[scope + "/gamma"] + w[scope + "/beta"]


def linear(x, w, scope):
    return x @ w[scope + "/weight"].T + w[scope + "/bias"]


def attention(q, k, v, heads, causal):
    n, d = q.shape
    hd = d // heads
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(h * hd, (h + 1) * hd)
        scores = q[:, s] @ k[:, s].T / math.sqrt(hd)
        if causal:
            offset = k.shape[0] - n
            mask = np.triu(np.ones((n, k.shape[0]), bool), 1 + offset)
            scores = np.where(mask, -np.inf, scores)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        out[:, s] = (scores / scores.sum(-1, keepdims=True)) @ v[:, s]
    return out


def conv1d(x, weight, bias, stride):
    """x [in, T], weight [out, in, 3], padding 1."""
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (x.shape[1] + 2 - 3) // stride + 1
    cols = np.stack([xp[:, k:k + stride * (t_out - 1) + 1:stride] for k in range(3)], axis=-1)
    return np.einsum("oik,itk->ot", weight, cols) + bias[:, None]


def is_matrix(name):
    return name.endswith("/weight") and ("linear_" in name or "embeddings" in name or "projection" in name)


class Whisper:
    def __init__(self, folder, gelu_form="tanh", half_matrices=False, half_convs=False):
        """half_matrices / half_convs: round those weights to float16 first, as the engine
        stores them (the forward pass itself stays in float64)."""
        self.w = read_model_bin(folder + "/model.bin")
        for name in list(self.w):
            if (half_matrices and is_matrix(name)) or (half_convs and "/conv" in name and name.endswith("weight")):
                self.w[name] = self.w[name].astype(np.float16).astype(np.float64)
        self.gelu = gelu_form
        self.d = self.w["encoder/conv1/weight"].shape[0]
        self.n_mels = self.w["encoder/conv1/weight"].shape[1]
        self.enc_heads = int(self.w["encoder/num_heads"])
        self.dec_heads = int(self.w["decoder/num_heads"])
        self.enc_layers = self._layers("encoder")
        self.dec_layers = self._layers("decoder")

    def _layers(self, stack):
        return len({n.split("/")[1] for n in self.w if n.startswith(stack + "/layer_") and
                    n.split("/")[1][6:].isdigit()})

    def block(self, x, scope, heads, memory=None, causal=False):
        w, d = self.w, self.d
        h = layer_norm(x, w, scope + "/self_attention/layer_norm")
        qkv = linear(h, w, scope + "/self_attention/linear_0")
        x = x + linear(attention(qkv[:, :d], qkv[:, d:2 * d], qkv[:, 2 * d:], heads, causal),
                       w, scope + "/self_attention/linear_1")
        if memory is not None:
            h = layer_norm(x, w, scope + "/attention/layer_norm")
            q = linear(h, w, scope + "/attention/linear_0")
            kv = linear(memory, w, scope + "/attention/linear_1")
            x = x + linear(attention(q, kv[:, :d], kv[:, d:], heads, False),
                           w, scope + "/attention/linear_2")
        h = layer_norm(x, w, scope + "/ffn/layer_norm")
        h = gelu(linear(h, w, scope + "/ffn/linear_0"), self.gelu)
        return x + linear(h, w, scope + "/ffn/linear_1")

    def encode(self, mel):
        w = self.w
        x = gelu(conv1d(mel, w["encoder/conv1/weight"], w["encoder/conv1/bias"], 1), self.gelu)
        x = gelu(conv1d(x, w["encoder/conv2/weight"], w["encoder/conv2/bias"], 2), self.gelu)
        x = x.T + w["encoder/position_encodings/encodings"][: x.shape[1]]
        for i in range(self.enc_layers):
            x = self.block(x, "encoder/layer_%d" % i, self.enc_heads)
        return layer_norm(x, w, "encoder/layer_norm")

    def logits(self, tokens, memory):
        """Logits after each token of `tokens` (the whole sequence is recomputed)."""
        w = self.w
        emb = w["decoder/embeddings/weight"]
        x = emb[tokens] + w["decoder/position_encodings/encodings"][: len(tokens)]
        for i in range(self.dec_layers):
            x = self.block(x, "decoder/layer_%d" % i, self.dec_heads, memory=memory, causal=True)
        x = layer_norm(x, w, "decoder/layer_norm")
        return x @ w["decoder/projection/weight"].T
