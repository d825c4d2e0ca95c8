import type { ReactNode } from 'react';
import { cn } from '../../lib/cn';
import type { LucideIcon } from './icons';
import { CardContainer } from './Card';

export interface PageHeaderCardProps {
  icon: LucideIcon;
  title: ReactNode;
  badge?: ReactNode;
  description?: ReactNode;
  /** Controls at the right end of the header row. */
  actions?: ReactNode;
  className?: string;
}

export function PageHeaderCard({ icon: Icon, title, badge, description, actions, className }: PageHeaderCardProps) {
  return (
    <CardContainer variant="rounded" className={cn('page-header-card', className)}>
      <div className="page-header-row">
        <div className="page-header-main">
          <span className="page-header-icon" aria-hidden>
            <Icon size={32} />
          </span>
          <div className="page-header-text">
            <div className="page-header-title-row">
              <h2 className="page-header-title">{title}</h2>
              {badge !== undefined && badge !== null && <span className="badge">{badge}</span>}
            </div>
            {description && <p className="page-header-description">{description}</p>}
          </div>
        </div>
        {actions && <div className="page-header-actions">{actions}</div>}
      </div>
    </CardContainer>
  );
}
