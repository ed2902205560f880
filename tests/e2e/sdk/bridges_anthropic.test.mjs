// The official OpenAI client calling chat completions and Responses on a model that only an Anthropic channel
// serves: the program writes each request as an Anthropic Messages request and the channel's answer, whole or
// streamed, back in the client's protocol. Also count_tokens, relayed or answered here. Every request the channel
// gets must be one Anthropic would accept.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { assertAnthropicRequest, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';
import { callsOf, reasoningText, responsesStream, textOf } from './bridge_support.mjs';

const KEY = 'cv-e2eBridgeAnthropicKey0123456789abcdefghij';
const MODEL = 'claude-bridge';
const SECRET = 'Orion-hunter2-prod';
let upstream, program, guarded, openai, anthropic;

const channels = () => [
  { id: 'anthropic-only', name: 'Anthropic-only', kind: 'anthropic', base_url: upstream.base('anthropic-only'),
    api_key: 'sk-anth', models: [MODEL], enabled: true },
  { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
    models: ['gpt-chatonly'], enabled: true, responses_api: 'chat' },
];
const clients = (p) => ({
  openai: new OpenAI({ apiKey: KEY, baseURL: `${p.address}/v1`, maxRetries: 0 }),
  anthropic: new Anthropic({ apiKey: KEY, baseURL: p.address, maxRetries: 0 }),
});

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({ access_key: KEY, channels: channels() });
  guarded = await startProgram({
    access_key: KEY, channels: channels(),
    privacy: {
      enabled: true,
      items: [{ name: 'db', value: SECRET, type: 'other', replace_mode: 'manual', replacement: 'PWD_Q7X2', enabled: true }],
    },
  });
  ({ openai, anthropic } = clients(program));
});

after(async () => {
  await program?.stop();
  await guarded?.stop();
  await upstream?.close();
});

// The model calls the channels got since `mark`, each checked as a request of the channel's protocol. The
// program's own model list fetches may come in between.
function sentSince(mark) {
  const sent = upstream.seen.slice(mark).filter((s) => s.path !== '/v1/models');
  for (const s of sent) {
    assert.equal(s.channel, 'anthropic-only', `a request went to ${s.channel}`);
    assert.equal(s.headers['x-api-key'], 'sk-anth');
    assert.equal(s.headers.authorization, undefined);
    assert.ok(s.headers['anthropic-version']);
    assertAnthropicRequest(s);
  }
  return sent;
}

const user = (text) => [{ role: 'user', content: text }];
const systemText = (body) =>
  (typeof body.system === 'string' ? body.system : (body.system ?? []).map((b) => b.text).join('\n'));
// Anthropic reports input 10 + cache read 4 + cache write 3, and 5 answer tokens.
const CHAT_USAGE = { prompt_tokens: 17, completion_tokens: 5, total_tokens: 22, cached: 4 };
const chatUsage = (u) => ({
  prompt_tokens: u.prompt_tokens, completion_tokens: u.completion_tokens, total_tokens: u.total_tokens,
  cached: u.prompt_tokens_details?.cached_tokens,
});
const responsesUsage = (u) =>
  ({ input: u.input_tokens, cached: u.input_tokens_details?.cached_tokens, output: u.output_tokens, total: u.total_tokens });
const RESPONSES_USAGE = { input: 17, cached: 4, output: 5, total: 22 };

const WEATHER = {
  type: 'function',
  function: {
    name: 'get_weather', description: 'current weather',
    parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
  },
};
const NOTE = {
  type: 'function', function: { name: 'save_note', parameters: { type: 'object', properties: { note: { type: 'string' } } } },
};
const asResponsesTool = ({ function: f }) =>
  ({ type: 'function', name: f.name, description: f.description, parameters: f.parameters });

// A streamed chat completion through the SDK's accumulator, with the chunks as they came.
async function chatStream(client, params) {
  const stream = client.chat.completions.stream(params);
  const chunks = [];
  stream.on('chunk', (c) => chunks.push(c));
  const final = await stream.finalChatCompletion();
  const deltas = (pick) => chunks.map((c) => pick(c.choices[0]?.delta ?? {}) ?? '').join('');
  return {
    final, chunks, text: deltas((d) => d.content), reasoning: deltas((d) => d.reasoning_content),
    args: deltas((d) => d.tool_calls?.map((t) => t.function?.arguments ?? '').join('')),
    usage: chunks.find((c) => c.usage)?.usage,
  };
}


test('the Anthropic-only mock channel is what the Anthropic client accepts', async () => {
  const direct = new Anthropic({ apiKey: 'sk-anth', baseURL: upstream.base('anthropic-only'), maxRetries: 0 });
  const tools = [{ name: 'get_weather', input_schema: WEATHER.function.parameters }];
  const thinking = { type: 'enabled', budget_tokens: 1024 };
  for (const [text, extra] of [['hi', {}], ['weather?', { tools }], ['hi', { thinking, max_tokens: 2048 }]]) {
    const params = { model: MODEL, max_tokens: 64, messages: user(text), ...extra };
    const whole = await direct.messages.create(params);
    const streamed = await direct.messages.stream(params).finalMessage();
    assert.deepEqual(streamed.content, whole.content);
    assert.deepEqual([streamed.stop_reason, streamed.usage], [whole.stop_reason, whole.usage]);
  }
  assert.equal((await direct.messages.countTokens({ model: MODEL, messages: user('hi') })).input_tokens, 42);
  await assert.rejects(new OpenAI({ apiKey: 'k', baseURL: `${upstream.base('anthropic-only')}/v1`, maxRetries: 0 })
    .chat.completions.create({ model: MODEL, messages: user('hi') }), { status: 404 });
});

test('chat completion, whole: text, usage with the cache, finish reason', async () => {
  for (const [said, finish] of [['hi', 'stop'], ['long one', 'length']]) {
    const mark = upstream.seen.length;
    const r = await openai.chat.completions.create({
      model: MODEL, max_completion_tokens: 300, temperature: 1.5, stop: ['END'], user: 'u-1',
      // Two user turns in a row: Anthropic wants one.
      messages: [{ role: 'system', content: 'be brief' }, ...user(said), { role: 'user', content: [
        { type: 'text', text: 'and more' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,iVBORw0KGgo=' } },
        { type: 'image_url', image_url: { url: 'https://example.com/cat.png' } },
      ] }],
    });
    assert.equal(r.object, 'chat.completion');
    assert.equal(r.model, MODEL);
    assert.equal(r.choices[0].message.role, 'assistant');
    assert.equal(r.choices[0].message.content, 'Hello');
    assert.equal(r.choices[0].finish_reason, finish);
    assert.deepEqual(chatUsage(r.usage), CHAT_USAGE);
    const [sent] = sentSince(mark);
    assert.equal(sent.body.max_tokens, 300);
    assert.deepEqual(sent.body.stop_sequences, ['END']);
    assert.equal(sent.body.metadata?.user_id, 'u-1');
    assert.match(systemText(sent.body), /be brief/);
    assert.deepEqual(sent.body.messages.map((m) => m.role), ['user']);
    assert.match(textOf(sent.body.messages[0].content), new RegExp(`^${said}\\s*and more$`));
    assert.deepEqual(sent.body.messages[0].content.filter((b) => b.type === 'image').map((b) => b.source), [
      { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo=' },
      { type: 'url', url: 'https://example.com/cat.png' },
    ]);
  }
});

test('chat completion, streamed: text, the usage chunk when asked for, finish reason', async () => {
  for (const includeUsage of [true, false]) {
    const mark = upstream.seen.length;
    const s = await chatStream(openai, {
      model: MODEL, messages: user('hi'), ...(includeUsage ? { stream_options: { include_usage: true } } : {}),
    });
    assert.equal(s.text, 'Hello');
    assert.equal(s.chunks[0].choices[0].delta.role, 'assistant');
    for (const c of s.chunks) assert.equal(c.object, 'chat.completion.chunk');
    assert.equal(s.final.choices[0].message.content, 'Hello');
    assert.equal(s.final.choices[0].finish_reason, 'stop');
    if (includeUsage) {
      assert.deepEqual(s.chunks.at(-1).choices, []);
      assert.deepEqual(chatUsage(s.chunks.at(-1).usage), CHAT_USAGE);
    } else {
      assert.equal(s.usage, undefined);
    }
    const [sent] = sentSince(mark);
    assert.equal(sent.body.stream, true);
  }
});

test('chat tool-call round trip, whole and streamed', async () => {
  for (const streamed of [false, true]) {
    const mark = upstream.seen.length;
    const call = (messages) => {
      const params = { model: MODEL, messages, tools: [WEATHER], tool_choice: 'auto', parallel_tool_calls: false };
      return streamed
        ? chatStream(openai, { ...params, stream_options: { include_usage: true } }).then((s) => s.final)
        : openai.chat.completions.create(params);
    };
    const messages = user('weather in Paris?');
    const first = await call(messages);
    const asked = first.choices[0].message;
    assert.equal(first.choices[0].finish_reason, 'tool_calls');
    assert.equal(asked.content, 'Let me check.');
    assert.equal(asked.tool_calls.length, 1);
    assert.ok(asked.tool_calls[0].id);
    assert.equal(asked.tool_calls[0].type, 'function');
    assert.equal(asked.tool_calls[0].function.name, 'get_weather');
    assert.deepEqual(JSON.parse(asked.tool_calls[0].function.arguments), { city: 'Paris' });

    messages.push(asked, { role: 'tool', tool_call_id: asked.tool_calls[0].id, content: 'sunny' });
    const answer = await call(messages);
    assert.equal(answer.choices[0].message.content, 'The weather: sunny');
    assert.equal(answer.choices[0].finish_reason, 'stop');

    const [one, two] = sentSince(mark);
    assert.deepEqual(one.body.tools,
      [{ name: 'get_weather', description: 'current weather', input_schema: WEATHER.function.parameters }]);
    assert.deepEqual(one.body.tool_choice, { type: 'auto', disable_parallel_tool_use: true });
    assert.deepEqual(two.body.messages.map((m) => m.role), ['user', 'assistant', 'user']);
    const use = two.body.messages[1].content.find((b) => b.type === 'tool_use');
    assert.deepEqual([use.name, use.input], ['get_weather', { city: 'Paris' }]);
    const result = two.body.messages[2].content.find((b) => b.type === 'tool_result');
    assert.equal(result.tool_use_id, use.id);
  }
});

test('reasoning effort becomes a thinking budget, and the thinking comes back as reasoning_content', async () => {
  const mark = upstream.seen.length;
  const params = { model: MODEL, messages: user('hi'), reasoning_effort: 'low', temperature: 0.3 };
  const whole = await openai.chat.completions.create(params);
  assert.equal(whole.choices[0].message.reasoning_content, 'thinking it over');
  assert.equal(whole.choices[0].message.content, 'Hello');
  // The SDK's accumulator keeps only the last piece of a field it does not know: the chunks carry the whole thought.
  const streamed = await chatStream(openai, params);
  assert.equal(streamed.reasoning, 'thinking it over');
  assert.equal(streamed.text, 'Hello');
  assert.equal(streamed.final.choices[0].message.content, 'Hello');

  await openai.chat.completions.create({ ...params, reasoning_effort: 'minimal' });
  const sent = sentSince(mark);
  for (const s of sent.slice(0, 2)) assert.deepEqual(s.body.thinking, { type: 'enabled', budget_tokens: 2048 });
  assert.notEqual(sent[2].body.thinking?.type, 'enabled');
  assert.equal(sent[2].body.temperature, 0.3);
});

test('Responses, whole and streamed: text, usage, status', async () => {
  for (const [said, status, reason] of [['hi', 'completed', undefined], ['long one', 'incomplete', 'max_output_tokens']]) {
    const mark = upstream.seen.length;
    const params = { model: MODEL, instructions: 'be brief', input: said, max_output_tokens: 300, metadata: { trace: 't-1' } };
    const whole = await openai.responses.create(params);
    const { final, text } = await responsesStream(openai, params);
    assert.equal(text, 'Hello');
    for (const r of [whole, final]) {
      assert.equal(r.object, 'response');
      assert.equal(r.output_text, 'Hello');
      assert.equal(r.status, status);
      assert.equal(r.incomplete_details?.reason, reason);
      assert.deepEqual(responsesUsage(r.usage), RESPONSES_USAGE);
    }
    for (const s of sentSince(mark)) {
      assert.match(systemText(s.body), /be brief/);
      assert.equal(s.body.max_tokens, 300);
    }
  }
});

test('Responses function-call round trip, whole and streamed', async () => {
  for (const streamed of [false, true]) {
    const mark = upstream.seen.length;
    const call = (input) => {
      const params = { model: MODEL, input, tools: [asResponsesTool(WEATHER)] };
      return streamed ? responsesStream(openai, params).then((s) => s.final) : openai.responses.create(params);
    };
    const input = [{ role: 'user', content: 'weather in Paris?' }];
    const first = await call(input);
    assert.equal(first.output_text, 'Let me check.');
    const fc = first.output.find((i) => i.type === 'function_call');
    assert.ok(fc.call_id);
    assert.equal(fc.name, 'get_weather');
    assert.deepEqual(JSON.parse(fc.arguments), { city: 'Paris' });

    // As clients do: the answer's items go back with the tool's output.
    input.push(...first.output, { type: 'function_call_output', call_id: fc.call_id, output: 'sunny' });
    const answer = await call(input);
    assert.equal(answer.output_text, 'The weather: sunny');
    assert.equal(answer.status, 'completed');

    const [one, two] = sentSince(mark);
    assert.equal(one.body.tools[0].name, 'get_weather');
    assert.deepEqual(two.body.messages.map((m) => m.role), ['user', 'assistant', 'user']);
    const use = two.body.messages[1].content.find((b) => b.type === 'tool_use');
    assert.deepEqual([use.name, use.input], ['get_weather', { city: 'Paris' }]);
  }
});

test('Responses reasoning effort becomes a thinking budget, and the thinking comes back as a reasoning item', async () => {
  const mark = upstream.seen.length;
  const params = { model: MODEL, input: 'hi', reasoning: { effort: 'low' } };
  const whole = await openai.responses.create(params);
  const { final } = await responsesStream(openai, params);
  for (const r of [whole, final]) {
    assert.deepEqual(r.output.map((i) => i.type), ['reasoning', 'message']);
    assert.equal(reasoningText(r.output[0]), 'thinking it over');
    assert.equal(r.output_text, 'Hello');
  }
  for (const s of sentSince(mark)) assert.deepEqual(s.body.thinking, { type: 'enabled', budget_tokens: 2048 });
});

test('refusals come back in OpenAI\'s error form', async () => {
  const mark = upstream.seen.length;
  const refused = (status, pattern) => (err) => {
    assert.ok(err instanceof OpenAI.APIError, String(err));
    assert.equal(err.status, status);
    assert.match(err.message, pattern);
    assert.match(err.error?.message, pattern);
    assert.equal(typeof err.error.type, 'string');
    return true;
  };
  // The channel's own refusal, whole and for a stream.
  const byChannel = refused(400, /this call is refused/);
  await assert.rejects(openai.chat.completions.create({ model: MODEL, messages: user('reject this') }), byChannel);
  await assert.rejects(chatStream(openai, { model: MODEL, messages: user('reject this') }), byChannel);
  await assert.rejects(openai.responses.create({ model: MODEL, input: 'reject this' }), byChannel);
  assert.equal(sentSince(mark).length, 3);
  // What Anthropic cannot express is refused here, naming the field; the channel hears nothing of it.
  await assert.rejects(openai.chat.completions.create({ model: MODEL, messages: user('hi'), n: 2 }), refused(400, /\bn\b/));
  await assert.rejects(openai.responses.create({ model: MODEL, input: 'hi', previous_response_id: 'resp_1' }),
    refused(400, /previous_response_id/));
  assert.equal(sentSince(mark).length, 3);
});

test('count_tokens: relayed to an Anthropic channel, estimated here for a model only OpenAI-style channels serve', async () => {
  const mark = upstream.seen.length;
  const counted = await anthropic.messages.countTokens({ model: MODEL, system: 'be brief', messages: user('hi') });
  assert.equal(counted.input_tokens, 42);
  const [sent] = sentSince(mark);
  assert.equal(sent.path, '/v1/messages/count_tokens');
  assert.deepEqual(sent.body.messages, user('hi'));

  const short = await anthropic.messages.countTokens({ model: 'gpt-chatonly', messages: user('hi') });
  const long = await anthropic.messages.countTokens({
    model: 'gpt-chatonly', system: 'be brief', messages: user('a longer question about the weather in Paris '.repeat(20)),
  });
  assert.ok(short.input_tokens > 0, JSON.stringify(short));
  assert.ok(long.input_tokens > short.input_tokens, `${long.input_tokens} <= ${short.input_tokens}`);
  assert.equal(upstream.seen.length, mark + 1, 'the estimate reached a channel');
});

// A channel's stream may carry lines that are not JSON, fail with an error event, or break off inside a tool call:
// the client still gets a well-formed answer or a well-formed error, and never waits forever.
test('malformed channel streams still end well-formed for the client', { timeout: 30000 }, async () => {
  const mark = upstream.seen.length;
  const junkChat = await chatStream(openai, { model: MODEL, messages: user('junk'), stream_options: { include_usage: true } });
  assert.equal(junkChat.text, 'Hello');
  assert.equal(junkChat.final.choices[0].finish_reason, 'stop');
  assert.deepEqual(chatUsage(junkChat.usage), CHAT_USAGE);
  const junkResp = await responsesStream(openai, { model: MODEL, input: 'junk' });
  assert.equal(junkResp.final.status, 'completed');
  assert.equal(junkResp.final.output_text, 'Hello');

  for (const [said, pattern] of [['overload', /Overloaded/], ['drop', /上游流在回答结束前中断/]]) {
    const params = { model: MODEL, tools: [WEATHER] };
    await assert.rejects(chatStream(openai, { ...params, messages: user(said) }), (err) => {
      assert.ok(err instanceof OpenAI.APIError, String(err));
      assert.match(err.message, pattern);
      return true;
    });
    const { final, events } = await responsesStream(openai, { ...params, tools: [asResponsesTool(WEATHER)], input: said });
    assert.equal(events.at(-1).type, 'response.failed');
    assert.equal(final.status, 'failed');
    assert.match(final.error.message, pattern);
  }
  assert.equal(sentSince(mark).length, 6);
});

test('privacy: the channel sees the pseudonym, the client gets the value back, in tool arguments too', async () => {
  const { openai: client } = clients(guarded);
  const prompt = `echo: the db password is ${SECRET}; keep ${SECRET} safe`;
  const mark = upstream.seen.length;
  const chatParams = { model: MODEL, messages: user(prompt), tools: [NOTE] };
  const respParams = { model: MODEL, input: prompt, tools: [asResponsesTool(NOTE)] };

  const whole = (await client.chat.completions.create(chatParams)).choices[0].message;
  assert.equal(whole.content, prompt);
  assert.deepEqual(JSON.parse(whole.tool_calls[0].function.arguments), { note: prompt });
  const streamed = await chatStream(client, chatParams);
  assert.equal(streamed.text, prompt);
  assert.deepEqual(JSON.parse(streamed.args), { note: prompt });
  assert.deepEqual(JSON.parse(streamed.final.choices[0].message.tool_calls[0].function.arguments), { note: prompt });

  const resp = await client.responses.create(respParams);
  assert.equal(resp.output_text, prompt);
  assert.deepEqual(JSON.parse(resp.output.find((i) => i.type === 'function_call').arguments), { note: prompt });
  const rs = await responsesStream(client, respParams);
  assert.equal(rs.text, prompt);
  assert.deepEqual(JSON.parse(rs.args), { note: prompt });
  assert.equal(rs.final.output_text, prompt);
  assert.deepEqual(JSON.parse(rs.final.output.find((i) => i.type === 'function_call').arguments), { note: prompt });

  const sent = sentSince(mark);
  assert.equal(sent.length, 4);
  for (const s of sent) {
    assert.ok(!s.raw.includes(SECRET), 'the value reached the channel');
    assert.match(s.raw, /PWD_Q7X2/);
  }
});

test('the call history records the bridged calls with their tokens', { timeout: 30000 }, async () => {
  const ua = 'bridge-history-check/1';
  const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0, defaultHeaders: { 'User-Agent': ua } });
  const mark = upstream.seen.length;
  await openai.chat.completions.create({ model: MODEL, messages: user('hi') });
  await chatStream(openai, { model: MODEL, messages: user('hi'), stream_options: { include_usage: true } });
  await responsesStream(openai, { model: MODEL, input: 'hi' });
  await assert.rejects(chatStream(openai, { model: MODEL, messages: user('overload') }));
  assert.equal(sentSince(mark).length, 4);
  const rows = await callsOf(program, KEY, ua, 4);
  assert.deepEqual(rows.map((l) => [l.path, l.model, l.channel, l.status]), [
    ['/v1/chat/completions', MODEL, 'Anthropic-only', 200],
    ['/v1/chat/completions', MODEL, 'Anthropic-only', 200],
    ['/v1/responses', MODEL, 'Anthropic-only', 200],
    ['/v1/chat/completions', MODEL, 'Anthropic-only', 502],
  ]);
  for (const l of rows.slice(0, 3)) assert.deepEqual([l.tokens_in, l.tokens_out, l.cache_read, l.cache_write], [17, 5, 4, 3]);
  assert.match(rows[3].err, /Overloaded/);
});
