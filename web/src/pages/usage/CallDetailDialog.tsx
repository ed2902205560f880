import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { api, ApiError } from '@shared/api';
import { Dialog } from '@shared/components/Dialog';
import { LoadError } from '@shared/components/LoadError';
import { Spinner } from '@shared/components/Spinner';
import { StatusDot } from '@shared/components/StatusDot';
import { fmtBytes, fmtDuration, fmtNum, fmtTime, fmtTokens } from '@shared/format';
import { useLoad } from '@shared/hooks/useLoad';
import { sourceLabel } from '../privacy/types';
import { assemble, pretty } from './assemble';
import type { Term } from './highlight';
import { flagLabel, isOk, outputSpeed, verifyStatusLabel } from './labels';
import { LongText } from './LongText';
import { AFFINITY_HINT, AFFINITY_TEXT, heldFromText } from './routing';
import type { CallDetail, Replacement } from './types';

export interface CallDetailDialogProps {
  id: string;
  onClose: () => void;
}

export function CallDetailDialog({ id, onClose }: CallDetailDialogProps) {
  const load = useLoad((signal) => api.get<CallDetail>(`/api/calls/${encodeURIComponent(id)}`, undefined, signal), [id]);
  const d = load.data;
  const pruned = load.error instanceof ApiError && load.error.status === 404;
  return (
    <Dialog open title={d ? `调用详情 · ${d.model || d.path}` : '调用详情'} onClose={onClose} size="wide">
      {d ? (
        <DetailView d={d} />
      ) : pruned ? (
        <div class="usage-pruned" role="alert">
          <p class="usage-pruned-title">正文详情已被清理</p>
          <p class="muted">{load.error?.message}</p>
          <p class="small muted">
            为节省空间,请求和回答的正文只保留最近若干条(可在「设置与接入」中调整);这次调用的时间、渠道、模型、token 和状态等元数据仍在调用记录中。
          </p>
        </div>
      ) : load.error ? (
        <LoadError error={load.error} onRetry={() => void load.reload()} />
      ) : (
        <Spinner />
      )}
    </Dialog>
  );
}

function Fact({ label, children, mono }: { label: string; children: ComponentChildren; mono?: boolean }) {
  return (
    <div>
      <dt>{label}</dt>
      <dd class={mono ? 'mono' : undefined}>{children}</dd>
    </div>
  );
}

function Tabs<T extends string>({ value, options, onChange, label }: { value: T; options: { value: T; label: string }[]; onChange: (v: T) => void; label: string }) {
  return (
    <div class="usage-tabs" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" class="usage-tab" aria-pressed={value === o.value} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

function replacementTerms(list: Replacement[], side: 'real' | 'repl' | 'both'): Term[] {
  const terms: Term[] = [];
  for (const r of list) {
    if (side !== 'repl') terms.push({ text: r.value, cls: 'usage-mark-real', title: `真实值 · ${r.kind}` });
    if (side !== 'real') terms.push({ text: r.replace, cls: 'usage-mark-repl', title: `替换值 · ${r.kind}` });
  }
  return terms;
}

type ReqSide = 'client' | 'channel';
type RespSide = 'delivered' | 'received';

function DetailView({ d }: { d: CallDetail }) {
  const reps = d.replacements ?? [];
  const tin = d.tokens_in ?? 0;
  const cacheRead = d.cache_read ?? 0;
  const cacheWrite = d.cache_write ?? 0;
  const out = d.tokens_out ?? 0;
  const speed = outputSpeed(d.tokens_out, d.dur_ms);
  const hasChannelReq = !!d.req_to_channel;
  const hasChannelResp = !!d.resp_from_channel;
  const [reqSide, setReqSide] = useState<ReqSide>('client');
  const [respSide, setRespSide] = useState<RespSide>('delivered');
  const reqText = reqSide === 'channel' && hasChannelReq ? d.req_to_channel! : d.request_text;
  const respText = respSide === 'received' && hasChannelResp ? d.resp_from_channel! : d.response_text;
  const shownReq = useMemo(() => pretty(reqText), [reqText]);
  const shownResp = useMemo(() => pretty(respText), [respText]);
  const content = useMemo(() => assemble(d.response_text || d.resp_from_channel || ''), [d.response_text, d.resp_from_channel]);
  const contentTerms = replacementTerms(reps, 'both');
  const v = d.verify;

  return (
    <>
      <section class="usage-section" aria-label="基本信息">
        <dl class="usage-facts">
          <Fact label="时间">{fmtTime(d.ts)}</Fact>
          <Fact label="接口" mono>
            {d.method} {d.path}
          </Fact>
          <Fact label="工具">{d.client || '—'}</Fact>
          <Fact label="渠道">
            {d.channel || '—'}
            {d.affinity ? (
              <span class="chip chip-info usage-chip usage-affinity" title={AFFINITY_HINT}>
                {AFFINITY_TEXT}
              </span>
            ) : null}
          </Fact>
          <Fact label="Key" mono>
            {d.key || '—'}
          </Fact>
          <Fact label="模型" mono>
            {d.model || '—'}
          </Fact>
          <Fact label="状态">
            <StatusDot tone={isOk(d.status) ? 'ok' : 'err'}>{d.status || '—'}</StatusDot>
          </Fact>
          <Fact label="耗时">
            {fmtDuration(d.dur_ms)}
            {speed !== undefined ? <span class="muted small"> · {fmtNum(speed, 1)} tok/s</span> : null}
          </Fact>
          <Fact label="Token(输入 / 输出)">
            <span title={`输入 ${fmtNum(tin)} · 输出 ${fmtNum(out)}`}>
              {fmtTokens(tin)} / {fmtTokens(out)}
            </span>
          </Fact>
          <Fact label="流量">
            <Traffic d={d} />
          </Fact>
          <Fact label="脱敏">{d.masked ? `${d.masked} 处` : '无'}</Fact>
          <Fact label="推理强度">{d.reasoning || '—'}</Fact>
          {d.note ? <Fact label="转换说明">{d.note}</Fact> : null}
          <Fact label="验真">
            {v ? (
              <>
                {verifyStatusLabel(v.status)}
                {v.upstream ? <span class="muted small"> · 上游 {v.upstream}</span> : null}
                {v.fp ? <span class="muted small"> · 指纹 {v.fp}</span> : null}
                {v.reasoning ? <span class="muted small"> · 有推理</span> : null}
                {(v.flags ?? []).map((f) => (
                  <span key={f} class="chip chip-warn usage-chip">
                    {flagLabel(f)}
                  </span>
                ))}
              </>
            ) : (
              '—'
            )}
          </Fact>
        </dl>
        {d.held_from?.length ? <p class="usage-held">{heldFromText(d.held_from)}</p> : null}
        {d.err ? (
          <p class="usage-error" role="alert">
            错误:{d.err}
          </p>
        ) : null}
      </section>

      <section class="usage-section" aria-label="Token 明细">
        <h3 class="usage-h3">Token 明细</h3>
        <div class="usage-token-bar">
          <TokenPart label="其他输入" value={Math.max(0, tin - cacheRead - cacheWrite)} />
          <TokenPart label="缓存命中" value={cacheRead} />
          <TokenPart label="缓存写入" value={cacheWrite} />
          <TokenPart label="输入合计" value={tin} />
          <TokenPart label="输出" value={out} />
          <TokenPart label="总计" value={tin + out} strong />
        </div>
      </section>

      {reps.length ? (
        <section class="usage-section" aria-label="脱敏替换">
          <h3 class="usage-h3">脱敏替换 · {reps.length} 项</h3>
          <div class="table-wrap">
            <table class="table">
              <thead>
                <tr>
                  <th scope="col">真实值</th>
                  <th scope="col">替换为</th>
                  <th scope="col">来源</th>
                </tr>
              </thead>
              <tbody>
                {reps.map((r, i) => (
                  <tr key={i}>
                    <td class="mono">
                      <mark class="usage-mark-real">{r.value}</mark>
                    </td>
                    <td class="mono">
                      <mark class="usage-mark-repl">{r.replace}</mark>
                    </td>
                    <td>{sourceLabel(r.kind)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <p class="small muted">正文中红框为真实值,绿框为发往渠道时使用的替换值。</p>
        </section>
      ) : null}

      <section class="usage-section" aria-label="回答内容">
        <h3 class="usage-h3">
          回答内容
          <span class="faint small">
            {content.source === 'stream' ? ` · 由 ${content.events} 个流式事件拼接` : content.source === 'json' ? ' · 取自 JSON 回答' : ''}
          </span>
        </h3>
        {content.reasoning ? (
          <>
            <div class="usage-probe-label">推理</div>
            <LongText text={content.reasoning} terms={contentTerms} label="推理" />
          </>
        ) : null}
        <div class="usage-probe-label">文本</div>
        <LongText text={content.text} terms={contentTerms} empty={content.source ? '(无文本)' : '(回答不是 JSON 或事件流,见下方原文)'} label="回答文本" />
        {content.tools.map((t, i) => (
          <div key={i} class="usage-tool">
            <div class="usage-probe-label">
              工具调用 <span class="mono">{t.name || '(未命名)'}</span>
              {t.id ? <span class="faint small mono"> · {t.id}</span> : null}
            </div>
            <LongText text={pretty(t.args)} terms={contentTerms} empty="(无参数)" />
          </div>
        ))}
      </section>

      <section class="usage-section" aria-label="请求">
        <div class="row">
          <h3 class="usage-h3">请求</h3>
          <Tabs<ReqSide>
            label="请求版本"
            value={reqSide}
            onChange={setReqSide}
            options={[
              { value: 'client', label: '客户端发送' },
              { value: 'channel', label: hasChannelReq ? '发往渠道' : '发往渠道(与客户端相同)' },
            ]}
          />
          {d.req_truncated ? <span class="chip chip-warn">已截断</span> : null}
        </div>
        <LongText text={shownReq} terms={replacementTerms(reps, reqSide === 'channel' && hasChannelReq ? 'repl' : 'real')} label="请求正文" />
      </section>

      <section class="usage-section" aria-label="响应">
        <div class="row">
          <h3 class="usage-h3">响应</h3>
          <Tabs<RespSide>
            label="响应版本"
            value={respSide}
            onChange={setRespSide}
            options={[
              { value: 'delivered', label: '交付客户端' },
              { value: 'received', label: hasChannelResp ? '渠道返回' : '渠道返回(与交付相同)' },
            ]}
          />
          {d.resp_truncated ? <span class="chip chip-warn">已截断</span> : null}
        </div>
        <LongText text={shownResp} terms={contentTerms} label="响应正文" />
      </section>
    </>
  );
}

function TokenPart({ label, value, strong }: { label: string; value: number; strong?: boolean }) {
  return (
    <div class={`usage-token${strong ? ' usage-token-strong' : ''}`}>
      <span class="small muted">{label}</span>
      <span class="num" title={fmtNum(value)}>
        {fmtTokens(value)}
      </span>
    </div>
  );
}

// The three sizes count different bodies: what went out to the client (after any protocol bridge and the
// restoring of replaced values), what came in from the channel, and the request as the client sent it. The answer
// from the channel is only kept for calls that succeeded.
function Traffic({ d }: { d: CallDetail }) {
  const received = isOk(d.status) && d.resp_size > 0;
  return (
    <span class="usage-traffic">
      <span>交付客户端 {fmtBytes(d.bytes)}</span>
      <span class="muted small">
        {received ? (
          <>
            <span class="usage-nowrap">渠道返回 {fmtBytes(d.resp_size)}</span>
            {' · '}
          </>
        ) : null}
        <span class="usage-nowrap">客户端请求 {fmtBytes(d.req_size)}</span>
      </span>
    </span>
  );
}
