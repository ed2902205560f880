import { CopyButton } from '@shared/components/CopyButton';
import { useState } from 'preact/hooks';
import { maskKey } from './keys';

// Without an access key the relay takes any key, but the SDKs and tools insist on one.
const PLACEHOLDER_KEY = 'corvane';

interface Example {
  id: string;
  label: string;
  hint: string;
  text: (base: string, key: string) => string;
}

const EXAMPLES: Example[] = [
  {
    id: 'curl',
    label: 'curl',
    hint: '命令行直接调用:OpenAI 兼容接口与 Anthropic Messages 接口。',
    text: (base, key) => `# OpenAI 兼容
curl ${base}/v1/chat/completions \\
  -H "Authorization: Bearer ${key}" \\
  -H "Content-Type: application/json" \\
  -d '{
    "model": "gpt-4o-mini",
    "messages": [{"role": "user", "content": "你好"}]
  }'

# Anthropic 兼容
curl ${base}/v1/messages \\
  -H "x-api-key: ${key}" \\
  -H "anthropic-version: 2023-06-01" \\
  -H "Content-Type: application/json" \\
  -d '{
    "model": "claude-sonnet-4-5",
    "max_tokens": 512,
    "messages": [{"role": "user", "content": "你好"}]
  }'`,
  },
  {
    id: 'claude',
    label: 'Claude Code',
    hint: '在启动 claude 的终端里设置;也可以在「工具接入」里直接写入它的配置文件。',
    text: (base, key) => `# macOS / Linux(bash、zsh)
export ANTHROPIC_BASE_URL=${base}
export ANTHROPIC_AUTH_TOKEN=${key}
claude

# Windows PowerShell
$env:ANTHROPIC_BASE_URL = "${base}"
$env:ANTHROPIC_AUTH_TOKEN = "${key}"
claude`,
  },
  {
    id: 'openai',
    label: 'OpenAI 兼容工具',
    hint: '读取 OPENAI_BASE_URL / OPENAI_API_KEY 的工具和 SDK(Codex、Aider 等);图形界面工具把这两项填进设置即可。',
    text: (base, key) => `# macOS / Linux(bash、zsh)
export OPENAI_BASE_URL=${base}/v1
export OPENAI_API_KEY=${key}

# Windows PowerShell
$env:OPENAI_BASE_URL = "${base}/v1"
$env:OPENAI_API_KEY = "${key}"`,
  },
  {
    id: 'python',
    label: 'Python',
    hint: '官方 openai 包(pip install openai)。',
    text: (base, key) => `from openai import OpenAI

client = OpenAI(base_url="${base}/v1", api_key="${key}")
reply = client.chat.completions.create(
    model="gpt-4o-mini",
    messages=[{"role": "user", "content": "你好"}],
)
print(reply.choices[0].message.content)`,
  },
];

export interface ExamplesProps {
  baseUrl: string;
  /** The saved access key (empty: none). */
  accessKey: string;
  /** Show the key in clear; otherwise its middle is hidden (copying always gives the real key). */
  shown: boolean;
}

/** Ready-made ways to call the relay, filled with its address and key. */
export function Examples({ baseUrl, accessKey, shown }: ExamplesProps) {
  const [tab, setTab] = useState(EXAMPLES[0]!.id);
  const ex = EXAMPLES.find((e) => e.id === tab) ?? EXAMPLES[0]!;
  const key = accessKey || PLACEHOLDER_KEY;
  // Arrow keys move between the tabs, as in any tab list.
  const onTabKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const i = EXAMPLES.indexOf(ex) + (e.key === 'ArrowRight' ? 1 : -1);
    const next = EXAMPLES[(i + EXAMPLES.length) % EXAMPLES.length]!;
    setTab(next.id);
    document.getElementById(`settings-tab-${next.id}`)?.focus();
  };
  return (
    <div class="settings-examples">
      <div class="settings-tabs" role="tablist" aria-label="接入示例" onKeyDown={onTabKey}>
        {EXAMPLES.map((e) => (
          <button
            key={e.id}
            type="button"
            role="tab"
            id={`settings-tab-${e.id}`}
            aria-selected={e.id === tab}
            tabIndex={e.id === tab ? 0 : -1}
            aria-controls="settings-example"
            class="settings-tab"
            onClick={() => setTab(e.id)}
          >
            {e.label}
          </button>
        ))}
      </div>
      <div id="settings-example" role="tabpanel" aria-labelledby={`settings-tab-${ex.id}`} class="settings-example">
        <div class="settings-example-head">
          <p class="muted small">
            {ex.hint}
            {accessKey ? '' : ' 未设置访问 Key,Key 可填任意值。'}
          </p>
          <CopyButton text={ex.text(baseUrl, key)} />
        </div>
        <pre class="settings-code">{ex.text(baseUrl, accessKey && !shown ? maskKey(accessKey) : key)}</pre>
      </div>
    </div>
  );
}
