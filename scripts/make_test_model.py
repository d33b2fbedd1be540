#!/usr/bin/env python3
"""Writes a synthetic Qwen-style model directory: config.json and the ONNX graphs under onnx/.

The graphs are small stand-ins with the real input and output contract: a token embedding, a merged
decoder (an If on use_cache_branch) mixing full-attention layers, whose keys and values grow along
the sequence axis, with linear-attention layers, whose convolution and recurrent states change every
step, and a vision encoder. The logits depend on every cache entry, on all three position rows and
on the attention-mask length, so a wrong cache order, position or mask changes the greedy token.

    make_test_model.py OUTPUT_DIR [--variant NAME] [--seed N] [--tokenizer DIR]

--tokenizer copies tokenizer.json (and tokenizer_config.json, when there) from DIR, which makes
OUTPUT_DIR a complete model directory; the vocabulary covers every id of the Qwen3 tokenizer.

Variants:
    standard             present.{i}.key/value outputs, use_cache_branch, vision encoder
    present-key-values   cache outputs named present_key_values.{i}.key/value only
    dual-present         both spellings; the present_key_values.* ones hold wrong values
    no-use-cache-branch  no use_cache_branch input: the graph trims the past to the mask length
    no-vision            no vision encoder file
    float16-logits       logits as float16
    no-logits            the scores output is named "scores"
    realistic            hidden 1024, 24 layers (3 linear : 1 full), 4-bit weights, for benchmarks
    scripted             replies with fixed texts (see SCRIPTS), chosen by tokens in the prompt;
                         needs --tokenizer, whose ids the texts are written in; only its
                         tokenizer.json is copied, so the built-in chat template prompts it

The scripted decoder ignores what the model would say and follows a script: its embedding puts the
token id itself in the hidden state, the prefill picks a script from the prompt's tokens, and the
recurrent state of the first layer carries the step number and the script from step to step.
"""

import argparse
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB = 151936
OPSET = 17
NBITS_BLOCK = 32

SMALL = dict(hidden=32, heads=4, kv_heads=2, head_dim=8, lin_key_heads=2, lin_key_dim=8,
             lin_value_heads=4, lin_value_dim=8, conv_kernel=4, intermediate=0, embed_rows=4096,
             layers=["linear_attention", "linear_attention", "full_attention",
                     "linear_attention", "linear_attention", "full_attention"],
             quantized=False, share_weights=False)
REALISTIC = dict(hidden=1024, heads=8, kv_heads=2, head_dim=256, lin_key_heads=16, lin_key_dim=128,
                 lin_value_heads=16, lin_value_dim=128, conv_kernel=4, intermediate=3584,
                 embed_rows=4096,
                 layers=(["linear_attention"] * 3 + ["full_attention"]) * 6,
                 quantized=True, share_weights=True)
VISION = dict(depth=2, hidden_size=64, patch_size=16, temporal_patch_size=2, num_heads=2,
              spatial_merge_size=2)

VARIANTS = ["standard", "present-key-values", "dual-present", "no-use-cache-branch", "no-vision",
            "float16-logits", "no-logits", "realistic", "scripted"]

SCRIPTED = dict(SMALL, layers=["linear_attention", "full_attention"])
GREETING = ("Hello! I am the Tarnwick demo model, a synthetic stand-in that always gives this reply. "
            "Serve a real model directory for real answers.")
TOOL_CALLS = ("Let me check.\n<tool_call>\n<function=get_weather>\n<parameter=unit>\ncelsius\n</parameter>\n"
              "<parameter=city>\nParis\n</parameter>\n<parameter=days>\n3\n</parameter>\n</function>\n"
              "</tool_call>\n<tool_call>\n<function=get_time>\n</function>\n</tool_call>")
FINAL_ANSWER = "The tools have answered. A real model would sum up their results here."
# Script kind: 2 when the prompt holds a tool result (<tool_response>), else 1 when it holds
# <|box_start|>, else 0. Thinking: the prompt of a reply with thinking off holds "</think>" (the
# empty reasoning the chat template writes), which picks the script without reasoning. The script
# is 2 * kind + (1 if "</think>" else 0).
SCRIPT_KIND_TOKENS = {"<|box_start|>": 1, "<tool_response>": 2}
SCRIPTS = [
    "The user greets me. I reply with a short greeting.\n</think>\n\n" + GREETING,
    GREETING,
    "The user wants the weather and the time in Paris.\n</think>\n\n" + TOOL_CALLS,
    TOOL_CALLS,
    "The tools have answered.\n</think>\n\n" + FINAL_ANSWER,
    FINAL_ANSWER,
]
EOS = 151645


class Graph:
    """Collects nodes and initializers under unique names."""

    def __init__(self, rng):
        self.rng = rng
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, array, hint="c"):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def i64(self, values, hint="shape"):
        return self.const(np.array(values, dtype=np.int64), hint)

    def f32(self, value, hint="k"):
        return self.const(np.array(value, dtype=np.float32), hint)

    def op(self, op_type, inputs, hint=None, outputs=1, domain=None, **attrs):
        names = [self.name(hint or op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, names, domain=domain, **attrs))
        return names[0] if outputs == 1 else names

    def output(self, op_type, inputs, name, **attrs):
        self.nodes.append(helper.make_node(op_type, inputs, [name], **attrs))
        return name

    def weight(self, rows, cols, hint="w", scale=1.0):
        values = self.rng.standard_normal((rows, cols)).astype(np.float32)
        return self.const(values * np.float32(scale / np.sqrt(rows)), hint)


class Linear:
    """y = x @ W for a [.., k] input; float weights or 4-bit blocks (MatMulNBits), optionally shared."""

    def __init__(self, graph, quantized, share):
        self.g = graph
        self.quantized = quantized
        self.share = share
        self.cache = {}

    def __call__(self, x, k, n, key):
        cache_key = (key, k, n)
        if self.share and cache_key in self.cache:
            weights = self.cache[cache_key]
        else:
            weights = self.make(k, n)
            self.cache[cache_key] = weights
        if not self.quantized:
            return self.g.op("MatMul", [x, weights[0]])
        return self.g.op("MatMulNBits", [x, *weights], domain="com.microsoft", K=k, N=n, bits=4,
                         block_size=NBITS_BLOCK)

    def make(self, k, n):
        if not self.quantized:
            return (self.g.weight(k, n),)
        assert k % NBITS_BLOCK == 0, k
        blocks = k // NBITS_BLOCK
        packed = self.g.rng.integers(0, 256, size=(n, blocks, NBITS_BLOCK // 2), dtype=np.uint8)
        # Nibbles are uniform over 0..15 around the zero point 8: variance about 21.
        scales = np.full((n * blocks,), 1.0 / np.sqrt(21.0 * k), dtype=np.float32)
        return (self.g.const(packed, "wq"), self.g.const(scales, "wscale"))


def embedding_graph(sizes, rng):
    g = Graph(rng)
    table = g.const(rng.standard_normal((sizes["embed_rows"], sizes["hidden"])).astype(np.float32),
                    "embed_table")
    rows = g.op("Mod", ["input_ids", g.i64(sizes["embed_rows"])])
    g.output("Gather", [table, rows], "inputs_embeds", axis=0)
    graph = helper.make_graph(
        g.nodes, "embed_tokens",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "sequence"])],
        [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT,
                                       [1, "sequence", sizes["hidden"]])],
        g.initializers)
    return graph


def layer_norm(g, x, width):
    scale = g.const((1.0 + 0.1 * g.rng.standard_normal(width)).astype(np.float32), "ln_scale")
    bias = g.const(np.zeros(width, dtype=np.float32), "ln_bias")
    return g.op("LayerNormalization", [x, scale, bias], axis=-1, epsilon=1e-5)


def split_heads(g, x, heads, dim):
    """[1, n, heads * dim] -> [1, heads, n, dim]"""
    return g.op("Transpose", [g.op("Reshape", [x, g.i64([1, -1, heads, dim])])], perm=[0, 2, 1, 3])


def merge_heads(g, x, heads, dim):
    """[1, heads, n, dim] -> [1, n, heads * dim]"""
    return g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.i64([1, -1, heads * dim])])


def repeat_heads(g, x, heads, target, dim):
    """[1, heads, s, dim] -> [1, target, s, dim], each head repeated target / heads times."""
    if heads == target:
        return x
    shape = g.op("Shape", [x])
    seq = g.op("Gather", [shape, g.i64([2])], axis=0)
    five = g.op("Reshape", [x, g.op("Concat", [g.i64([1, heads, 1]), seq, g.i64([dim])], axis=0)])
    expanded = g.op("Expand", [five, g.op("Concat", [g.i64([1, heads, target // heads]), seq,
                                                     g.i64([dim])], axis=0)])
    return g.op("Reshape", [expanded, g.op("Concat", [g.i64([1, target]), seq, g.i64([dim])], axis=0)])


def silu(g, x):
    return g.op("Mul", [x, g.op("Sigmoid", [x])])


def mlp(g, linear, x, sizes, layer):
    if not sizes["intermediate"]:
        return x
    h, m = sizes["hidden"], sizes["intermediate"]
    xn = layer_norm(g, x, h)
    gate = silu(g, linear(xn, h, m, "mlp_gate"))
    up = linear(xn, h, m, "mlp_up")
    return g.op("Add", [x, linear(g.op("Mul", [gate, up]), m, h, "mlp_down")])


def past_selector(g, variant, pasts, past_kinds, mask_len, seq_len):
    """The past entries the layers read: the cache, or nothing in a generation's first step."""
    if variant == "no-use-cache-branch":
        # Without the flag the attention mask tells how much of the past is real.
        chosen = []
        for name, kind in zip(pasts, past_kinds):
            if kind == "sequence":
                past_len = g.op("Gather", [g.op("Shape", [name]), g.i64([2])], axis=0)
                keep = g.op("Sub", [mask_len, seq_len])
                start = g.op("Sub", [past_len, keep])
                chosen.append(g.op("Slice", [name, start, past_len, g.i64([2])]))
            else:
                chosen.append(name)
        return chosen

    then_nodes, else_nodes, then_outs, else_outs, outs = [], [], [], [], []
    empty_start = g.i64([0], "empty")
    zero = g.f32(0.0, "zero")
    for index, (name, kind) in enumerate(zip(pasts, past_kinds)):
        then_name, else_name = f"cached_{index}", f"fresh_{index}"
        then_nodes.append(helper.make_node("Identity", [name], [then_name]))
        if kind == "sequence":
            else_nodes.append(helper.make_node("Slice", [name, empty_start, empty_start,
                                                         g.i64([2], "axis")], [else_name]))
        else:
            else_nodes.append(helper.make_node("Mul", [name, zero], [else_name]))
        then_outs.append(helper.make_tensor_value_info(then_name, TensorProto.FLOAT, None))
        else_outs.append(helper.make_tensor_value_info(else_name, TensorProto.FLOAT, None))
        outs.append(g.name("past"))
    then_graph = helper.make_graph(then_nodes, "with_cache", [], then_outs)
    else_graph = helper.make_graph(else_nodes, "without_cache", [], else_outs)
    g.nodes.append(helper.make_node("If", ["use_cache_branch"], outs, then_branch=then_graph,
                                    else_branch=else_graph))
    return outs


def decoder_graph(sizes, variant, rng):
    g = Graph(rng)
    linear = Linear(g, sizes["quantized"], sizes["share_weights"])
    hidden, heads, kv_heads, head_dim = (sizes[k] for k in ("hidden", "heads", "kv_heads", "head_dim"))
    lkh, lkd, lvh, lvd, kernel = (sizes[k] for k in ("lin_key_heads", "lin_key_dim", "lin_value_heads",
                                                    "lin_value_dim", "conv_kernel"))
    channels = lvh * lvd + 2 * lkh * lkd
    layers = sizes["layers"]

    inputs = [
        helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "sequence", hidden]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "total"]),
        helper.make_tensor_value_info("position_ids", TensorProto.INT64, [3, 1, "sequence"]),
    ]
    pasts, past_kinds = [], []
    for i, kind in enumerate(layers):
        if kind == "full_attention":
            for part in ("key", "value"):
                name = f"past_key_values.{i}.{part}"
                inputs.append(helper.make_tensor_value_info(
                    name, TensorProto.FLOAT, [1, kv_heads, "past", head_dim]))
                pasts.append(name)
                past_kinds.append("sequence")
        else:
            inputs.append(helper.make_tensor_value_info(f"past_conv.{i}", TensorProto.FLOAT,
                                                        [1, channels, kernel]))
            inputs.append(helper.make_tensor_value_info(f"past_recurrent.{i}", TensorProto.FLOAT,
                                                        [1, lvh, lkd, lvd]))
            pasts += [f"past_conv.{i}", f"past_recurrent.{i}"]
            past_kinds += ["state", "state"]
    if variant != "no-use-cache-branch":
        inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))

    x = "inputs_embeds"
    seq_len = g.op("Gather", [g.op("Shape", [x]), g.i64([1])], axis=0)
    mask_len = g.op("Gather", [g.op("Shape", ["attention_mask"]), g.i64([1])], axis=0)
    chosen = past_selector(g, variant, pasts, past_kinds, mask_len, seq_len)

    # The mask length enters the hidden state, so a wrong length never goes unnoticed.
    mask_total = g.op("ReduceSum", [g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)],
                      keepdims=0)
    x = g.op("Add", [x, g.op("Mul", [mask_total, g.const(
        (0.05 * rng.standard_normal(hidden)).astype(np.float32), "mask_dir")])])

    # Rotary-like offsets from the temporal, height and width rows, each with its own frequencies.
    rows = g.op("Cast", ["position_ids"], to=TensorProto.FLOAT)  # [3, 1, n]
    rows = g.op("Unsqueeze", [rows, g.i64([-1])])  # [3, 1, n, 1]
    freqs = g.const(rng.uniform(0.05, 1.0, size=(3, 1, 1, head_dim)).astype(np.float32), "freqs")
    angles = g.op("ReduceSum", [g.op("Mul", [rows, freqs]), g.i64([0])], keepdims=0)  # [1, n, d]
    rotary = g.op("Unsqueeze", [g.op("Sin", [angles]), g.i64([1])])  # [1, 1, n, d]
    # The same rows also enter the hidden state directly, so every position shows in the logits.
    hidden_freqs = g.const(rng.uniform(0.05, 1.0, size=(3, 1, 1, hidden)).astype(np.float32),
                           "hidden_freqs")
    hidden_angles = g.op("ReduceSum", [g.op("Mul", [rows, hidden_freqs]), g.i64([0])], keepdims=0)
    x = g.op("Add", [x, g.op("Mul", [g.op("Sin", [hidden_angles]), g.f32(0.5)])])

    # Causal mask over [past + new] keys, shared by the full-attention layers.
    causal = None
    outputs = []
    present_names = []
    past_iter = iter(chosen)
    for i, kind in enumerate(layers):
        xn = layer_norm(g, x, hidden)
        if kind == "full_attention":
            past_k, past_v = next(past_iter), next(past_iter)
            q = g.op("Add", [split_heads(g, linear(xn, hidden, heads * head_dim, "q"), heads, head_dim),
                             rotary])
            k = g.op("Add", [split_heads(g, linear(xn, hidden, kv_heads * head_dim, "k"), kv_heads,
                                         head_dim), rotary])
            v = split_heads(g, linear(xn, hidden, kv_heads * head_dim, "v"), kv_heads, head_dim)
            keys = g.op("Concat", [past_k, k], axis=2)
            values = g.op("Concat", [past_v, v], axis=2)
            present_names.append((i, keys, values))
            if causal is None:
                total = g.op("Gather", [g.op("Shape", [keys]), g.i64([2])], axis=0)
                past_len = g.op("Sub", [total, seq_len])
                zero, one = g.i64(0), g.i64(1)
                q_idx = g.op("Add", [g.op("Range", [zero, g.op("Squeeze", [seq_len]), one]),
                                     g.op("Squeeze", [past_len])])
                k_idx = g.op("Range", [zero, g.op("Squeeze", [total]), one])
                allowed = g.op("LessOrEqual", [g.op("Unsqueeze", [k_idx, g.i64([0])]),
                                               g.op("Unsqueeze", [q_idx, g.i64([1])])])
                causal = g.op("Where", [allowed, g.f32(0.0), g.f32(-1e9)])  # [n, total]
                padding = g.op("Mul", [g.op("Sub", [g.f32(1.0), g.op(
                    "Cast", ["attention_mask"], to=TensorProto.FLOAT)]), g.f32(-1e9)])
                causal = g.op("Add", [causal, g.op("Unsqueeze", [padding, g.i64([1, 2])])])
            keys_all = repeat_heads(g, keys, kv_heads, heads, head_dim)
            values_all = repeat_heads(g, values, kv_heads, heads, head_dim)
            scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [keys_all], perm=[0, 1, 3, 2])]),
                                  g.f32(1.0 / np.sqrt(head_dim))])
            probs = g.op("Softmax", [g.op("Add", [scores, causal])], axis=-1)
            attended = merge_heads(g, g.op("MatMul", [probs, values_all]), heads, head_dim)
            x = g.op("Add", [x, linear(attended, heads * head_dim, hidden, "o")])
        else:
            past_conv, past_state = next(past_iter), next(past_iter)
            mixed = g.op("Transpose", [linear(xn, hidden, channels, "in")], perm=[0, 2, 1])  # [1,c,n]
            window = g.op("Concat", [past_conv, mixed], axis=2)  # [1, c, kernel + n]
            conv_state = g.op("Slice", [window, g.i64([-kernel]), g.i64([2**62]), g.i64([2])])
            conv_w = g.const((rng.standard_normal((channels, 1, kernel)) / np.sqrt(kernel))
                             .astype(np.float32), "conv_w")
            conv = g.op("Conv", [window, conv_w], group=channels)  # [1, c, n + 1]
            conv = silu(g, g.op("Slice", [conv, g.i64([1]), g.i64([2**62]), g.i64([2])]))
            conv = g.op("Transpose", [conv], perm=[0, 2, 1])  # [1, n, c]
            q, k, v = g.op("Split", [conv, g.i64([lkh * lkd, lkh * lkd, lvh * lvd])], axis=2,
                           outputs=3)
            q = repeat_heads(g, split_heads(g, q, lkh, lkd), lkh, lvh, lkd)
            k = repeat_heads(g, split_heads(g, k, lkh, lkd), lkh, lvh, lkd)
            q = g.op("LpNormalization", [q], axis=-1, p=2)
            k = g.op("LpNormalization", [k], axis=-1, p=2)
            v = split_heads(g, v, lvh, lvd)
            decay = g.const(rng.uniform(0.8, 0.99, size=(1, lvh, 1, 1)).astype(np.float32), "decay")
            state = g.op("Add", [g.op("Mul", [past_state, decay]),
                                 g.op("MatMul", [g.op("Transpose", [k], perm=[0, 1, 3, 2]), v])])
            present_names.append((i, conv_state, state))
            read = merge_heads(g, g.op("MatMul", [q, state]), lvh, lvd)
            x = g.op("Add", [x, linear(read, lvh * lvd, hidden, "out")])
        x = mlp(g, linear, x, sizes, i)

    xn = layer_norm(g, x, hidden)
    head = Linear(g, True, False)(xn, hidden, VOCAB, "lm_head")
    logits_name = "scores" if variant == "no-logits" else "logits"
    logits_type = TensorProto.FLOAT16 if variant == "float16-logits" else TensorProto.FLOAT
    if variant == "float16-logits":
        g.output("Cast", [head], logits_name, to=TensorProto.FLOAT16)
    else:
        g.output("Identity", [head], logits_name)
    outputs.append(helper.make_tensor_value_info(logits_name, logits_type, [1, "sequence", VOCAB]))

    for i, first, second in present_names:
        if layers[i] == "full_attention":
            spellings = {"standard": ["present"], "present-key-values": ["present_key_values"],
                         "dual-present": ["present_key_values", "present"]}.get(variant, ["present"])
            for prefix in spellings:
                for part, value in (("key", first), ("value", second)):
                    name = f"{prefix}.{i}.{part}"
                    if prefix == "present_key_values" and variant == "dual-present":
                        g.output("Mul", [value, g.f32(0.5)], name)  # a decoy the step must skip
                    else:
                        g.output("Identity", [value], name)
                    outputs.append(helper.make_tensor_value_info(
                        name, TensorProto.FLOAT, [1, kv_heads, "total", head_dim]))
        else:
            g.output("Identity", [first], f"present_conv.{i}")
            g.output("Identity", [second], f"present_recurrent.{i}")
            outputs.append(helper.make_tensor_value_info(f"present_conv.{i}", TensorProto.FLOAT,
                                                         [1, channels, kernel]))
            outputs.append(helper.make_tensor_value_info(f"present_recurrent.{i}", TensorProto.FLOAT,
                                                         [1, lvh, lkd, lvd]))
    return helper.make_graph(g.nodes, "decoder_model_merged", inputs, outputs, g.initializers)


def vision_graph(hidden, rng):
    g = Graph(rng)
    p, t, m = VISION["patch_size"], VISION["temporal_patch_size"], VISION["spatial_merge_size"]
    patch = 3 * t * p * p
    merged = g.op("Reshape", ["pixel_values", g.i64([-1, m * m * patch])])
    features = g.op("MatMul", [merged, g.weight(m * m * patch, hidden, "vision_w")])
    grid = g.op("Cast", ["image_grid_thw"], to=TensorProto.FLOAT)  # [1, 3]
    grid_bias = g.op("MatMul", [grid, g.weight(3, hidden, "grid_w", scale=0.1)])
    g.output("Add", [features, grid_bias], "image_embeds")
    return helper.make_graph(
        g.nodes, "vision_encoder",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["patches", patch]),
         helper.make_tensor_value_info("image_grid_thw", TensorProto.INT64, [1, 3])],
        [helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, ["tokens", hidden])],
        g.initializers)


def config_json(sizes, with_vision):
    text = {
        "num_hidden_layers": len(sizes["layers"]),
        "num_key_value_heads": sizes["kv_heads"],
        "hidden_size": sizes["hidden"],
        "vocab_size": VOCAB,
        "eos_token_id": 151645,
        "num_attention_heads": sizes["heads"],
        "layer_types": sizes["layers"],
        "linear_num_key_heads": sizes["lin_key_heads"],
        "linear_key_head_dim": sizes["lin_key_dim"],
        "linear_num_value_heads": sizes["lin_value_heads"],
        "linear_value_head_dim": sizes["lin_value_dim"],
        "linear_conv_kernel_dim": sizes["conv_kernel"],
        "head_dim": sizes["head_dim"],
        "intermediate_size": sizes["intermediate"],
    }
    config = {"model_type": "qwen3_5", "text_config": text, "image_token_id": 151655,
              "vision_start_token_id": 151652, "vision_end_token_id": 151653}
    if with_vision:
        config["vision_config"] = dict(VISION, out_hidden_size=sizes["hidden"])
    return config


def byte_level_alphabet():
    """The byte-to-character table of byte-level BPE vocabularies."""
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) +
                 list(range(0xAE, 0x100)))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


def script_ids(text, tokenizer):
    """Ids whose pieces decode to `text`: added tokens whole, the rest by longest vocabulary match
    (not the tokenizer's own segmentation, which decoding does not need)."""
    vocab = tokenizer["model"]["vocab"]
    added = sorted(((t["content"], t["id"]) for t in tokenizer["added_tokens"]), key=lambda t: -len(t[0]))
    alphabet = byte_level_alphabet()
    ids, rest = [], text
    while rest:
        match = next(((c, i) for c, i in added if rest.startswith(c)), None)
        if match:
            ids.append(match[1])
            rest = rest[len(match[0]):]
            continue
        end = min((rest.find(c) for c, _ in added if c in rest), default=len(rest))
        chars = "".join(alphabet[b] for b in rest[:end].encode("utf-8"))
        while chars:
            for n in range(min(len(chars), 32), 0, -1):
                if chars[:n] in vocab:
                    ids.append(vocab[chars[:n]])
                    chars = chars[n:]
                    break
            else:
                raise SystemExit(f"no vocabulary entry for {chars[:1]!r}")
        rest = rest[end:]
    return ids


def scripted_embedding_graph(sizes):
    """inputs_embeds[..., 0] is the token id, every other feature 0."""
    g = Graph(None)
    first = np.zeros(sizes["hidden"], dtype=np.float32)
    first[0] = 1
    ids = g.op("Unsqueeze", [g.op("Cast", ["input_ids"], to=TensorProto.FLOAT), g.i64([-1])])
    g.output("Mul", [ids, g.const(first, "first_feature")], "inputs_embeds")
    return helper.make_graph(
        g.nodes, "embed_tokens",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "sequence"])],
        [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "sequence", sizes["hidden"]])],
        g.initializers)


def scripted_decoder_graph(sizes, tokenizer):
    g = Graph(None)
    vocab = tokenizer_lookup(tokenizer)
    scripts = [script_ids(text, tokenizer) + [EOS] for text in SCRIPTS]
    width = max(len(s) for s in scripts)
    table = np.full((len(scripts), width), EOS, dtype=np.int64)
    for row, ids in enumerate(scripts):
        table[row, :len(ids)] = ids
    kind = np.zeros(VOCAB, dtype=np.float32)
    for text, value in SCRIPT_KIND_TOKENS.items():
        kind[vocab[text]] = value
    plain = np.zeros(VOCAB, dtype=np.float32)
    plain[vocab["</think>"]] = 1

    kv_heads, head_dim = sizes["kv_heads"], sizes["head_dim"]
    lkh, lkd, lvh, lvd, kernel = (sizes[k] for k in ("lin_key_heads", "lin_key_dim", "lin_value_heads",
                                                    "lin_value_dim", "conv_kernel"))
    channels = lvh * lvd + 2 * lkh * lkd
    state_shape = (1, lvh, lkd, lvd)
    inputs = [
        helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "sequence", sizes["hidden"]]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "total"]),
        helper.make_tensor_value_info("position_ids", TensorProto.INT64, [3, 1, "sequence"]),
        helper.make_tensor_value_info("past_conv.0", TensorProto.FLOAT, [1, channels, kernel]),
        helper.make_tensor_value_info("past_recurrent.0", TensorProto.FLOAT, list(state_shape)),
        helper.make_tensor_value_info("past_key_values.1.key", TensorProto.FLOAT, [1, kv_heads, "past", head_dim]),
        helper.make_tensor_value_info("past_key_values.1.value", TensorProto.FLOAT, [1, kv_heads, "past", head_dim]),
        helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]),
    ]

    ids = g.op("Cast", [g.op("Gather", ["inputs_embeds", g.i64(0)], axis=2)], to=TensorProto.INT64)  # [1, n]
    picked = g.op("Add", [
        g.op("Mul", [g.op("ReduceMax", [g.op("Gather", [g.const(kind, "kind"), ids])], keepdims=0), g.f32(2.0)]),
        g.op("ReduceMax", [g.op("Gather", [g.const(plain, "plain"), ids])], keepdims=0)])
    state = g.op("Reshape", ["past_recurrent.0", g.i64([-1])])
    step = g.op("Gather", [state, g.i64(0)])
    script = g.op("Where", [g.op("Equal", [step, g.f32(0.0)]), picked, g.op("Gather", [state, g.i64(1)])])
    at = g.op("Add", [g.op("Mul", [script, g.f32(float(width))]), g.op("Min", [step, g.f32(float(width - 1))])])
    token = g.op("Gather", [g.const(table.reshape(-1), "scripts"), g.op("Cast", [at], to=TensorProto.INT64)])
    g.output("OneHot", [g.op("Unsqueeze", [token, g.i64([0, 1])]), g.i64([VOCAB]),
                        g.const(np.array([0.0, 1.0], dtype=np.float32), "off_on")], "logits", axis=-1)

    first, second = np.zeros(state_shape, np.float32), np.zeros(state_shape, np.float32)
    first.flat[0], second.flat[1] = 1, 1
    g.output("Add", [g.op("Mul", [g.const(first, "step_slot"), g.op("Add", [step, g.f32(1.0)])]),
                     g.op("Mul", [g.const(second, "script_slot"), script])], "present_recurrent.0")
    g.output("Identity", ["past_conv.0"], "present_conv.0")
    seq_len = g.op("Gather", [g.op("Shape", ["inputs_embeds"]), g.i64([1])], axis=0)
    fresh = g.op("Expand", [g.const(np.zeros((1, kv_heads, 1, head_dim), np.float32), "zero_kv"),
                            g.op("Concat", [g.i64([1, kv_heads]), seq_len, g.i64([head_dim])], axis=0)])
    for part in ("key", "value"):
        g.output("Concat", [f"past_key_values.1.{part}", fresh], f"present.1.{part}", axis=2)
    outputs = [
        helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "last", VOCAB]),
        helper.make_tensor_value_info("present_recurrent.0", TensorProto.FLOAT, list(state_shape)),
        helper.make_tensor_value_info("present_conv.0", TensorProto.FLOAT, [1, channels, kernel]),
        helper.make_tensor_value_info("present.1.key", TensorProto.FLOAT, [1, kv_heads, "total", head_dim]),
        helper.make_tensor_value_info("present.1.value", TensorProto.FLOAT, [1, kv_heads, "total", head_dim]),
    ]
    return helper.make_graph(g.nodes, "decoder_model_merged", inputs, outputs, g.initializers)


def tokenizer_lookup(tokenizer):
    ids = dict(tokenizer["model"]["vocab"])
    ids.update({t["content"]: t["id"] for t in tokenizer["added_tokens"]})
    return ids


def save(graph, path, custom_ops=False):
    opsets = [helper.make_opsetid("", OPSET)]
    if custom_ops:
        opsets.append(helper.make_opsetid("com.microsoft", 1))
    model = helper.make_model(graph, opset_imports=opsets, producer_name="tarnwick-test-model")
    model.ir_version = 8
    if not custom_ops:
        onnx.checker.check_model(model)
    tmp = path + ".partial"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output_dir")
    parser.add_argument("--variant", choices=VARIANTS, default="standard")
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--tokenizer", metavar="DIR",
                        help="folder whose tokenizer.json and tokenizer_config.json are copied in")
    args = parser.parse_args()
    if args.variant == "scripted":
        if not args.tokenizer:
            parser.error("the scripted variant needs --tokenizer")
        return write_scripted(args.output_dir, args.tokenizer)

    rng = np.random.default_rng(args.seed)
    sizes = REALISTIC if args.variant == "realistic" else SMALL
    with_vision = args.variant not in ("no-vision", "realistic")
    onnx_dir = os.path.join(args.output_dir, "onnx")
    os.makedirs(onnx_dir, exist_ok=True)

    save(embedding_graph(sizes, rng), os.path.join(onnx_dir, "embed_tokens_q4.onnx"))
    save(decoder_graph(sizes, args.variant, rng),
         os.path.join(onnx_dir, "decoder_model_merged_q4.onnx"), custom_ops=True)
    vision_path = os.path.join(onnx_dir, "vision_encoder_fp16.onnx")
    if with_vision:
        save(vision_graph(sizes["hidden"], rng), vision_path)
    elif os.path.exists(vision_path):
        os.remove(vision_path)
    if args.tokenizer:
        for name in ("tokenizer.json", "tokenizer_config.json"):
            source = os.path.join(args.tokenizer, name)
            if name == "tokenizer.json" or os.path.exists(source):
                shutil.copyfile(source, os.path.join(args.output_dir, name))
    # config.json last: its presence marks a complete directory.
    with open(os.path.join(args.output_dir, "config.json"), "w") as f:
        json.dump(config_json(sizes, with_vision), f, indent=2)
        f.write("\n")
    return 0


def write_scripted(output_dir, tokenizer_dir):
    tokenizer_path = os.path.join(tokenizer_dir, "tokenizer.json")
    with open(tokenizer_path, encoding="utf-8") as f:
        tokenizer = json.load(f)
    onnx_dir = os.path.join(output_dir, "onnx")
    os.makedirs(onnx_dir, exist_ok=True)
    save(scripted_embedding_graph(SCRIPTED), os.path.join(onnx_dir, "embed_tokens_q4.onnx"))
    save(scripted_decoder_graph(SCRIPTED, tokenizer), os.path.join(onnx_dir, "decoder_model_merged_q4.onnx"))
    vision_path = os.path.join(onnx_dir, "vision_encoder_fp16.onnx")
    if os.path.exists(vision_path):
        os.remove(vision_path)
    shutil.copyfile(tokenizer_path, os.path.join(output_dir, "tokenizer.json"))
    with open(os.path.join(output_dir, "config.json"), "w") as f:
        json.dump(config_json(SCRIPTED, False), f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
