import iconUrl from '../icon.svg';
import { Icon, type IconName } from '../components/Icon';
import { NAV_GROUPS, navPageOf, type PageId } from '../nav';
import { StatusIndicator } from './StatusIndicator';
import { ThemeSwitch } from './ThemeSwitch';

export function Sidebar({ page }: { page: PageId }) {
  const current = navPageOf(page);
  return (
    <aside class="sidebar">
      <a class="brand" href="/" title="Corvane">
        <img class="brand-icon" src={iconUrl} alt="" width={24} height={24} />
        <span class="brand-name">Corvane</span>
      </a>
      <nav class="nav" aria-label="页面">
        {NAV_GROUPS.map((g) => (
          <div class="nav-group" key={g.label}>
            <div class="nav-group-label">{g.label}</div>
            {g.items.map((i) => (
              <a
                key={i.page}
                class="nav-link"
                href={i.href}
                title={`${i.label}(g ${i.letter})`}
                aria-current={i.page === current ? 'page' : undefined}
              >
                <Icon name={i.icon as IconName} size={16} />
                <span class="nav-label">{i.label}</span>
              </a>
            ))}
          </div>
        ))}
      </nav>
      <div class="sidebar-foot">
        <StatusIndicator />
        <ThemeSwitch />
      </div>
    </aside>
  );
}
