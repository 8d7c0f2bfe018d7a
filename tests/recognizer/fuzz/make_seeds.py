#!/usr/bin/env python3
"""Writes a small seed corpus: a model.bin index in the CTranslate2 layout, and JSON samples."""
import os
import struct
import sys


def string(s):
    b = s.encode() + b"\0"
    return struct.pack("<H", len(b)) + b


def model_bin():
    out = struct.pack("<I", 6) + string("WhisperSpec") + struct.pack("<I", 3)
    variables = [("encoder/num_heads", [], 2, struct.pack("<h", 2)),
                 ("encoder/conv1/weight", [32, 80, 3], 4, bytes(32 * 80 * 3 * 2)),
                 ("decoder/layer_0/attention/layer_norm/gamma", [32], 0, bytes(128))]
    out += struct.pack("<I", len(variables))
    for name, shape, dtype, data in variables:
        out += string(name) + struct.pack("<B", len(shape)) + struct.pack("<%dI" % len(shape), *shape)
        out += struct.pack("<BI", dtype, len(data)) + data
    out += struct.pack("<I", 1) + string("decoder/projection/weight") + string("encoder/conv1/weight")
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "model": b"\0" + model_bin(),
        "config": b"\1" + b'{"suppress_ids":[1,2],"suppress_ids_begin":[220],"lang_ids":[50259],'
                          b'"alignment_heads":[[1,0]]}',
        "vocab_json": b"\2" + '["a","\u0120the","<|endoftext|>",""]'.encode(),
        "vocab_txt": b"\3" + b"a\n\xc4\xa0the\r\n<|endoftext|>\n",
        "tokenizer": b"\4" + b'{"model":{"vocab":{"a":0,"b":1,"ab":2},"merges":["a b",["a","b"]]},'
                             b'"added_tokens":[{"id":3,"content":"<|x|>"}]}',
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
