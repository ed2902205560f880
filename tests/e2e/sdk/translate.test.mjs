// The official Anthropic client calling /v1/messages on a model that only an OpenAI-style channel serves: the
// program translates the request and turns the chat-completion answer (whole or streamed) back into a message.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';

import { startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eTranslateKey0123456789abcdefghijABCDEF';
let upstream, program, anthropic;

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({
    access_key: KEY,
    channels: [{ id: 'oai', name: 'OpenAI-only', kind: 'openai', base_url: upstream.base('oai'), api_key: 'sk-oai',
      models: ['claude-via-openai'], enabled: true, reasoning_param: 'enable_thinking' }],
  });
  anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

const lastSent = () => upstream.seen.filter((s) => s.channel === 'oai').at(-1);

// Every body the channel gets must be a chat-completions request.
function assertChatRequest(sent, { stream }) {
  assert.equal(sent.path, '/v1/chat/completions');
  assert.equal(sent.headers.authorization, 'Bearer sk-oai');
  assert.equal(sent.body.model, 'claude-via-openai');
  assert.ok(Array.isArray(sent.body.messages) && sent.body.messages.length > 0);
  for (const m of sent.body.messages) assert.ok(['system', 'user', 'assistant', 'tool'].includes(m.role));
  if (stream) assert.deepEqual(sent.body.stream_options, { include_usage: true });
}

test('whole answer', async () => {
  const r = await anthropic.messages.create({
    model: 'claude-via-openai', max_tokens: 256, system: 'be brief', messages: [{ role: 'user', content: 'hello' }],
  });
  assert.equal(r.content[0].type, 'text');
  assert.equal(r.content[0].text, 'Bonjour');
  assert.equal(r.stop_reason, 'end_turn');
  assert.equal(r.usage.input_tokens, 21);
  assert.equal(r.usage.output_tokens, 7);
  const sent = lastSent();
  assertChatRequest(sent, { stream: false });
  assert.deepEqual(sent.body.messages[0], { role: 'system', content: 'be brief' });
});

test('streamed text', async () => {
  const stream = anthropic.messages.stream({
    model: 'claude-via-openai', max_tokens: 256, messages: [{ role: 'user', content: 'hello' }],
  });
  const final = await stream.finalMessage();
  assert.equal(final.content.length, 1);
  assert.equal(final.content[0].text, 'Bonjour');
  assert.equal(final.stop_reason, 'end_turn');
  assert.equal(final.usage.output_tokens, 7);
  assertChatRequest(lastSent(), { stream: true });
});

test('streamed reasoning then text, with a thinking budget', async () => {
  const final = await anthropic.messages.stream({
    model: 'claude-via-openai', max_tokens: 4096, thinking: { type: 'enabled', budget_tokens: 2000 },
    messages: [{ role: 'user', content: 'reason about it' }],
  }).finalMessage();
  assert.deepEqual(final.content.map((b) => b.type), ['thinking', 'text']);
  assert.equal(final.content[0].thinking, 'thinking it over');
  assert.equal(final.content[1].text, 'Bonjour');
  const sent = lastSent();
  assertChatRequest(sent, { stream: true });
  assert.equal(sent.body.enable_thinking, true);
  assert.equal(sent.body.thinking_budget, 2000);
});

test('effort from output_config', async () => {
  await anthropic.messages.create({
    model: 'claude-via-openai', max_tokens: 4096, output_config: { effort: 'high' },
    messages: [{ role: 'user', content: 'hello' }],
  });
  const sent = lastSent();
  assert.equal(sent.body.enable_thinking, true);
  assert.equal(sent.body.thinking_budget, 4095); // 32768 squeezed below max_tokens
  assert.match(program.log(), /\[reasoning\] claude-via-openai -> OpenAI-only: enable_thinking=true,budget=4095\(预算超 max_tokens 已压缩\)\(来自 effort=high\)/);
});

test('streamed with two tool calls', async () => {
  const final = await anthropic.messages.stream({
    model: 'claude-via-openai', max_tokens: 256,
    tools: [
      { name: 'get_weather', description: 'weather', input_schema: { type: 'object', properties: { city: { type: 'string' } } } },
      { name: 'get_time', input_schema: { type: 'object', properties: { tz: { type: 'string' } } } },
    ],
    tool_choice: { type: 'any' },
    messages: [{ role: 'user', content: 'use tools' }],
  }).finalMessage();
  assert.equal(final.stop_reason, 'tool_use');
  assert.deepEqual(final.content.map((b) => [b.type, b.name, b.input]), [
    ['tool_use', 'get_weather', { city: 'Paris' }],
    ['tool_use', 'get_time', { tz: 'CET' }],
  ]);
  const sent = lastSent();
  assertChatRequest(sent, { stream: true });
  assert.equal(sent.body.tool_choice, 'required');
  assert.deepEqual(sent.body.tools.map((t) => t.function.name), ['get_weather', 'get_time']);
});

test('a tool result goes back as a tool message', async () => {
  const r = await anthropic.messages.create({
    model: 'claude-via-openai', max_tokens: 256,
    messages: [
      { role: 'user', content: 'use tools' },
      { role: 'assistant', content: [{ type: 'tool_use', id: 'call_1', name: 'get_weather', input: { city: 'Paris' } }] },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'call_1', content: 'sunny' }, { type: 'text', text: 'thanks' }] },
    ],
  });
  assert.equal(r.content[0].text, 'Bonjour');
  const msgs = lastSent().body.messages;
  assert.deepEqual(msgs.map((m) => m.role), ['user', 'assistant', 'tool', 'user']);
  assert.equal(msgs[1].tool_calls[0].function.arguments, '{"city":"Paris"}');
  assert.deepEqual(msgs[2], { role: 'tool', tool_call_id: 'call_1', content: 'sunny' });
});
