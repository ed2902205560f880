// A scripted set of channels on one loopback server: the first path segment names the channel
// (http://127.0.0.1:PORT/<channel>/v1/...). Every request is recorded for the test's checks.
import http from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function sse(res, events, { named = false, gap = 5 } = {}) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  for (const ev of events) {
    const data = typeof ev === 'string' ? ev : JSON.stringify(ev);
    const name = named && typeof ev === 'object' ? `event: ${ev.type}\n` : '';
    res.write(`${name}data: ${data}\n\n`);
    await sleep(gap); // events arrive apart, as from a real model
  }
  res.end();
}

function chatAnswer(model, text) {
  return {
    id: 'chatcmpl-1', object: 'chat.completion', created: 1, model,
    choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 11, completion_tokens: 2, total_tokens: 13 },
  };
}

function chatChunks(model, pieces) {
  const base = { id: 'chatcmpl-2', object: 'chat.completion.chunk', created: 1, model };
  return [
    ...pieces.map((p, i) => ({ ...base, choices: [{ index: 0, delta: i === 0 ? { role: 'assistant', content: p } : { content: p }, finish_reason: null }] })),
    { ...base, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] },
    { ...base, choices: [], usage: { prompt_tokens: 9, completion_tokens: pieces.length, total_tokens: 9 + pieces.length } },
    '[DONE]',
  ];
}

function responseObject(model, text, status) {
  return {
    id: 'resp_1', object: 'response', created_at: 1, status, model, output: status === 'completed'
      ? [{ id: 'msg_1', type: 'message', role: 'assistant', status: 'completed', content: [{ type: 'output_text', text, annotations: [] }] }]
      : [],
    usage: status === 'completed' ? { input_tokens: 8, output_tokens: 2, total_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens_details: { reasoning_tokens: 0 } } : null,
  };
}

function responsesEvents(model, pieces) {
  const text = pieces.join('');
  let seq = 0;
  const ev = (o) => ({ ...o, sequence_number: seq++ });
  return [
    ev({ type: 'response.created', response: responseObject(model, '', 'in_progress') }),
    ev({ type: 'response.output_item.added', output_index: 0, item: { id: 'msg_1', type: 'message', role: 'assistant', status: 'in_progress', content: [] } }),
    ev({ type: 'response.content_part.added', item_id: 'msg_1', output_index: 0, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } }),
    ...pieces.map((p) => ev({ type: 'response.output_text.delta', item_id: 'msg_1', output_index: 0, content_index: 0, delta: p })),
    ev({ type: 'response.output_text.done', item_id: 'msg_1', output_index: 0, content_index: 0, text }),
    ev({ type: 'response.completed', response: responseObject(model, text, 'completed') }),
  ];
}

function messageAnswer(model, text) {
  return {
    id: 'msg_1', type: 'message', role: 'assistant', model, content: [{ type: 'text', text }],
    stop_reason: 'end_turn', stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 2, cache_read_input_tokens: 4, cache_creation_input_tokens: 0 },
  };
}

function messageEvents(model, pieces) {
  return [
    { type: 'message_start', message: { ...messageAnswer(model, ''), content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } } },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    ...pieces.map((p) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: p } })),
    { type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: pieces.length } },
    { type: 'message_stop' },
  ];
}

function embedding(body) {
  const vec = new Float32Array([0.25, -0.5, 1]);
  const value = body.encoding_format === 'base64' ? Buffer.from(vec.buffer).toString('base64') : Array.from(vec);
  return { object: 'list', model: body.model, data: [{ object: 'embedding', index: 0, embedding: value }], usage: { prompt_tokens: 3, total_tokens: 3 } };
}

// An OpenAI-only channel answering translated Anthropic calls; the last user text picks the scenario.
function translatedScenario(res, body) {
  const last = [...(body.messages ?? [])].reverse().find((m) => m.role === 'user');
  const said = typeof last?.content === 'string' ? last.content : JSON.stringify(last?.content ?? '');
  const base = { id: 'chatcmpl-t', object: 'chat.completion.chunk', created: 1, model: body.model };
  const delta = (d, finish = null) => ({ ...base, choices: [{ index: 0, delta: d, finish_reason: finish }] });
  const usage = { ...base, choices: [], usage: { prompt_tokens: 21, completion_tokens: 7, total_tokens: 28 } };
  if (said.includes('tools')) {
    if (!body.stream) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ id: 'c', model: body.model, choices: [{ index: 0, finish_reason: 'tool_calls', message: { role: 'assistant', content: null, tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Paris"}' } }] } }], usage: usage.usage }));
    }
    return sse(res, [
      delta({ role: 'assistant', tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '' } }] }),
      delta({ tool_calls: [{ index: 0, function: { arguments: '{"city":' } }] }),
      delta({ tool_calls: [{ index: 1, id: 'call_2', type: 'function', function: { name: 'get_time', arguments: '{"tz":"CET"}' } }] }),
      delta({ tool_calls: [{ index: 0, function: { arguments: '"Paris"}' } }] }),
      delta({}, 'tool_calls'), usage, '[DONE]',
    ]);
  }
  const reasoning = said.includes('reason');
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ id: 'c', model: body.model, choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: 'Bonjour', ...(reasoning ? { reasoning_content: 'thinking it over' } : {}) } }], usage: usage.usage }));
  }
  return sse(res, [
    ...(reasoning ? [delta({ role: 'assistant', reasoning_content: 'thinking ' }), delta({ reasoning_content: 'it over' })] : []),
    delta({ content: 'Bon' }), delta({ content: 'jour' }), delta({}, 'stop'), usage, '[DONE]',
  ]);
}

// The text of the call's last user turn, as the channel received it.
export function lastUserText(body) {
  const turns = typeof body.input === 'string' ? [{ role: 'user', content: body.input }] : body.messages ?? body.input ?? [];
  const last = [...turns].reverse().find((m) => m.role === 'user');
  if (typeof last?.content === 'string') return last.content;
  return (last?.content ?? []).map((p) => p.text ?? '').join('');
}

// The echo channels answer with what they received, cut where the text's "cut=N" says (at N, or after every
// character for 0), so that tests can place a cut inside each pseudonym.
function echoPieces(said) {
  const cut = Number(/cut=(\d+)/.exec(said)?.[1] ?? 0);
  return cut === 0 ? [...said] : [said.slice(0, cut), said.slice(cut)];
}

export async function startMockUpstream() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      const [, channel, ...rest] = req.url.split('/');
      const path = '/' + rest.join('/');
      let body = {};
      try { body = JSON.parse(raw); } catch { /* recorded as is */ }
      seen.push({ channel, path, headers: req.headers, body, raw });
      if (channel === 'fail') {
        res.writeHead(503, { 'Content-Type': 'application/json', 'Retry-After': '1' });
        res.end('{"error":{"message":"overloaded"}}');
        return;
      }
      if (channel === 'oai') return translatedScenario(res, body);
      const echo = channel.startsWith('echo');
      const text = echo ? lastUserText(body) : channel === 'pinned' ? 'from pinned' : 'Hello';
      const pieces = echo ? echoPieces(text) : channel === 'pinned' ? ['from ', 'pinned'] : ['Hel', 'lo'];
      const gap = echo ? 1 : 5;
      if (path === '/v1/chat/completions') {
        if (body.stream) return sse(res, chatChunks(body.model, pieces), { gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(chatAnswer(body.model, text)));
      }
      if (path === '/v1/responses') {
        if (body.stream) return sse(res, responsesEvents(body.model, pieces), { named: true, gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(responseObject(body.model, text, 'completed')));
      }
      if (path === '/v1/embeddings') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(embedding(body)));
      }
      if (path === '/v1/messages') {
        if (body.stream) return sse(res, messageEvents(body.model, pieces), { named: true, gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(messageAnswer(body.model, text)));
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":{"message":"no such path"}}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    base: (channel) => `http://127.0.0.1:${port}/${channel}`,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
