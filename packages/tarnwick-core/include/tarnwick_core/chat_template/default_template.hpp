#pragma once
// The chat template used when the model directory brings none: Qwen-style turns, the tool list
// with its calling instructions, numbered pictures and the thinking switch.

#include <string_view>

namespace tarnwick_core::chat_template {

// Only assistant turns after the last user message that is not wholly a <tool_response> wrapper
// get a <think> block. For [system, user, assistant, tool], the reverse scan stops at the user
// with loop.index0 2, so last_query_index is 4-1-2 = 1 and the assistant at 2 gets one. Without
// reasoning_content, reasoning is cut from the text: '<think>\nplan\n</think>\n\nanswer' gives
// reasoning 'plan' and content 'answer'. Pictures are counted only in the main pass, so the first
// is Picture 1. Without enable_thinking, the generation prompt closes an empty think block.
inline constexpr std::string_view DEFAULT_CHAT_TEMPLATE = R"jinja(
{%- if messages|length == 0 %}{{- raise_exception('No messages provided.') }}{%- endif %}
{%- set ns = namespace(image_count=0, last_query_index=-1, query_found=false) %}
{#- A message's content as text; image parts become numbered placeholders. #}
{%- macro render_content(content, counting, is_system) %}
{%- if content is string %}{{- content }}
{%- elif content is defined and content is not none %}
{%- for part in content %}
{%- if part.type == 'text' %}{{- part.text }}
{%- else %}
{%- if is_system %}{{- raise_exception('System message cannot contain images.') }}{%- endif %}
{%- if counting %}{%- set ns.image_count = ns.image_count + 1 %}{%- endif %}
{{- 'Picture ' ~ ns.image_count ~ ': <|vision_start|><|image_pad|><|vision_end|>' }}
{%- endif %}
{%- endfor %}
{%- endif %}
{%- endmacro %}
{%- set first_is_system = messages[0].role == 'system' %}
{%- if first_is_system %}{%- set system_content = render_content(messages[0].content, false, true)|trim %}{%- endif %}
{%- if tools %}
{{- '<|im_start|>system\n# Tools\n\nYou have access to the following functions:\n\n<tools>' }}
{%- for tool in tools %}{{- '\n' ~ tool|tojson }}{%- endfor %}
{{- '\n</tools>' }}
{{- '\n\nIf you choose to call a function ONLY reply in the following format with NO suffix:\n\n<tool_call>\n<function=example_function_name>\n<parameter=example_parameter_1>\nvalue_1\n</parameter>\n<parameter=example_parameter_2>\nThis is the value for the second parameter\nthat can span\nmultiple lines\n</parameter>\n</function>\n</tool_call>\n\n<IMPORTANT>\nReminder:\n- Function calls MUST follow the specified format: an inner <function=...></function> block must be nested within <tool_call></tool_call> XML tags\n- Required parameters MUST be specified\n- You may provide optional reasoning for your function call in natural language BEFORE the function call, but NOT after\n- If there is no function call available, answer the question like normal with your current knowledge and do not tell the user about function calls\n</IMPORTANT>' }}
{%- if first_is_system and system_content %}{{- '\n\n' ~ system_content }}{%- endif %}
{{- '<|im_end|>\n' }}
{%- elif first_is_system %}
{{- '<|im_start|>system\n' ~ system_content ~ '<|im_end|>\n' }}
{%- endif %}
{#- The last user message that is not only a wrapped tool response. #}
{%- for message in messages[::-1] %}
{%- if not ns.query_found and message.role == 'user' %}
{%- set content = (message.content if message.content is string else render_content(message.content, false, false))|trim %}
{%- if not (content.startswith('<tool_response>') and content.endswith('</tool_response>')) %}
{%- set ns.query_found = true %}
{%- set ns.last_query_index = messages|length - 1 - loop.index0 %}
{%- endif %}
{%- endif %}
{%- endfor %}
{%- if not ns.query_found %}{{- raise_exception('No user query found in messages.') }}{%- endif %}
{%- for message in messages %}
{%- set content = (message.content if message.content is string else render_content(message.content, true, false))|trim %}
{%- if message.role == 'system' %}
{%- if not loop.first %}{{- raise_exception('System message must be at the beginning.') }}{%- endif %}
{%- elif message.role == 'user' %}
{{- '<|im_start|>user\n' ~ content ~ '<|im_end|>\n' }}
{%- elif message.role == 'assistant' %}
{%- set reasoning = '' %}
{%- if message.reasoning_content is defined %}
{%- set reasoning = message.reasoning_content %}
{%- elif '</think>' in content %}
{%- set reasoning = content.split('</think>')[0].rstrip('\n').split('<think>')[-1].lstrip('\n') %}
{%- set content = content.split('</think>')[-1].lstrip('\n') %}
{%- endif %}
{%- set reasoning = reasoning|trim %}
{%- if loop.index0 > ns.last_query_index %}
{{- '<|im_start|>assistant\n<think>\n' ~ reasoning ~ '\n</think>\n\n' ~ content }}
{%- else %}
{{- '<|im_start|>assistant\n' ~ content }}
{%- endif %}
{%- if message.tool_calls %}
{%- for tool_call in message.tool_calls %}
{%- if not loop.first %}{{- '\n<tool_call>\n<function=' }}
{%- elif content|trim %}{{- '\n\n<tool_call>\n<function=' }}
{%- else %}{{- '<tool_call>\n<function=' }}
{%- endif %}
{{- tool_call.function.name ~ '>\n' }}
{%- for name, value in tool_call.function.arguments|items %}
{{- '<parameter=' ~ name ~ '>\n' }}
{%- if value is string %}{{- value }}
{%- elif value is mapping or value is iterable %}{{- value|tojson }}
{%- else %}{{- value }}
{%- endif %}
{{- '\n</parameter>\n' }}
{%- endfor %}
{{- '</function>\n</tool_call>' }}
{%- endfor %}
{%- endif %}
{{- '<|im_end|>\n' }}
{%- elif message.role == 'tool' %}
{%- if not loop.first and loop.previtem.role != 'tool' %}{{- '<|im_start|>user' }}{%- endif %}
{{- '\n<tool_response>\n' ~ content ~ '\n</tool_response>' }}
{%- if loop.last or loop.nextitem.role != 'tool' %}{{- '<|im_end|>\n' }}{%- endif %}
{%- else %}{{- raise_exception('Unexpected message role.') }}
{%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
{{- '<|im_start|>assistant\n' }}
{%- if enable_thinking is true %}{{- '<think>\n' }}{%- else %}{{- '<think>\n\n</think>\n\n' }}{%- endif %}
{%- endif %}
)jinja";

}  // namespace tarnwick_core::chat_template
