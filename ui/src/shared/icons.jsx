// The icon set. Drawings are our own simple shapes; names, styles, view boxes
// and default sizes are fixed by the design.
import React from 'react';

export function SolidIcon({ w, h, d, size, color }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox={`0 0 ${w} ${h}`}
      fill={color || 'currentColor'}
      fillRule="evenodd"
      overflow="visible"
      aria-hidden="true"
      focusable="false"
    >
      <path d={d} />
    </svg>
  );
}

export function StrokeIcon({ children, size, color }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color || 'currentColor'}
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

function gear(cx, cy, outer, inner, teeth, hole) {
  const pts = [];
  for (let i = 0; i < teeth * 4; i++) {
    const r = i % 4 < 2 ? outer : inner;
    const a = ((i + 0.5) / (teeth * 4)) * Math.PI * 2;
    pts.push(`${(cx + r * Math.cos(a)).toFixed(1)} ${(cy + r * Math.sin(a)).toFixed(1)}`);
  }
  return `M${pts.join('L')}Z M${cx - hole} ${cy}a${hole} ${hole} 0 1 0 ${hole * 2} 0a${hole} ${hole} 0 1 0 ${-hole * 2} 0z`;
}

const ring = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${r * 2} 0a${r} ${r} 0 1 0 ${-r * 2} 0z`;

const solid = (w, h, d, size) => {
  const Icon = (props) => <SolidIcon w={w} h={h} d={d} size={props.size ?? size} color={props.color} />;
  return Icon;
};

export const PlayIcon = solid(448, 512, 'M64 48L416 256L64 464Z', 20);
export const ToolboxIcon = solid(
  512,
  512,
  'M176 64h160a32 32 0 0 1 32 32v48h80a32 32 0 0 1 32 32v96H32v-96a32 32 0 0 1 32-32h80V96a32 32 0 0 1 32-32zm16 48v32h128v-32zM32 304h192v32h64v-32h192v128a32 32 0 0 1-32 32H64a32 32 0 0 1-32-32z',
  19,
);
export const DownloadIcon = solid(448, 512, 'M192 32h64v224h80L224 384L112 256h80zM32 416h384v64H32z', 20);
export const HeartIcon = solid(
  512,
  512,
  'M256 464L64 272C0 208 16 96 112 80C176 70 224 112 256 160C288 112 336 70 400 80C496 96 512 208 448 272Z',
  20,
);
export const GearIcon = solid(512, 512, gear(256, 256, 240, 176, 8, 72), 20);
export const BookIcon = solid(
  448,
  512,
  'M96 32h320v384H96a32 32 0 0 0 0 64h320v32H96a64 64 0 0 1-64-64V96a64 64 0 0 1 64-64zm64 64v32h192V96z',
  20,
);
export const CloseIcon = solid(
  384,
  512,
  'M64 176L112 128L192 208L272 128L320 176L240 256L320 336L272 384L192 304L112 384L64 336L144 256Z',
  12,
);
const frame = 'M32 64h448a32 32 0 0 1 32 32v320a32 32 0 0 1-32 32H32a32 32 0 0 1-32-32V96a32 32 0 0 1 32-32z';
export const PanelLeftIcon = solid(512, 512, `${frame}M192 112v288h272V112z`, 20);
export const PanelRightIcon = solid(512, 512, `${frame}M48 112v288h272V112z`, 20);
export const KoapIcon = solid(
  640,
  512,
  'M304 32h32v64h160l64 160a96 48 0 0 1-192 0l56-128H336v288h96v64H208v-64h96V128H216l56 128a96 48 0 0 1-192 0l64-160h160z',
  20,
);
export const UkIcon = solid(
  576,
  512,
  `${ring(144, 272, 112)}${ring(144, 272, 64)}${ring(432, 272, 112)}${ring(432, 272, 64)}M256 256h64v32h-64z`,
  20,
);
export const RulesIcon = solid(
  512,
  512,
  'M48 64h80v80H48zM176 88h288v32H176zM48 216h80v80H48zM176 240h288v32H176zM48 368h80v80H48zM176 392h288v32H176z',
  20,
);
export const InfoIcon = solid(
  512,
  512,
  `${ring(256, 256, 240)}M224 216v176h64V216z${ring(256, 144, 36)}`,
  20,
);
export const AiIcon = solid(512, 512, 'M256 0L304 208L512 256L304 304L256 512L208 304L0 256L208 208Z', 20);
export const CameraIcon = solid(
  512,
  512,
  `M160 64h192l32 64h64a48 48 0 0 1 48 48v240a48 48 0 0 1-48 48H64a48 48 0 0 1-48-48V176a48 48 0 0 1 48-48h64z${ring(256, 288, 96)}`,
  20,
);
export const TimerIcon = solid(
  448,
  512,
  `M160 0h128v48H160z${ring(224, 288, 208)}M200 160v160h128v-48h-80V160z`,
  20,
);
export const RevealIcon = solid(
  512,
  512,
  'M32 64h160l48 48h240a32 32 0 0 1 32 32v288a32 32 0 0 1-32 32H32a32 32 0 0 1-32-32V96a32 32 0 0 1 32-32zM224 208v64h-64l96 96l96-96h-64v-64z',
  14,
);
export const TrashIcon = solid(
  448,
  512,
  'M144 0h160l16 32h112v64H16V32h112zM48 128h352l-24 352a32 32 0 0 1-32 32H104a32 32 0 0 1-32-32z',
  14,
);
export const CopyIcon = solid(
  448,
  512,
  'M160 0h192l96 96v288a32 32 0 0 1-32 32H160a32 32 0 0 1-32-32V32a32 32 0 0 1 32-32zM32 128h64v320h224v32a32 32 0 0 1-32 32H32a32 32 0 0 1-32-32V160a32 32 0 0 1 32-32z',
  16,
);
export const MicIcon = solid(
  384,
  512,
  'M192 0a96 96 0 0 1 96 96v160a96 96 0 0 1-192 0V96a96 96 0 0 1 96-96zM16 224h48v32a128 128 0 0 0 256 0v-32h48v32a176 176 0 0 1-152 174v34h88v48H80v-48h88v-34A176 176 0 0 1 16 256z',
  16,
);

export const UsersIcon = ({ size = 14, color }) => (
  <StrokeIcon size={size} color={color}>
    <circle cx="9" cy="8" r="3.5" />
    <path d="M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6" />
    <path d="M15.5 4.6a3.5 3.5 0 0 1 0 6.8M17.5 14.3c2 .8 3.5 2.9 3.5 5.7" />
  </StrokeIcon>
);

export const RefreshIcon = ({ size = 16, color }) => (
  <StrokeIcon size={size} color={color}>
    <path d="M20 12a8 8 0 1 1-2.34-5.66" />
    <path d="M20 4v5h-5" />
  </StrokeIcon>
);

const brands = {
  vk: [
    448,
    'M64 32h320a64 64 0 0 1 64 64v320a64 64 0 0 1-64 64H64a64 64 0 0 1-64-64V96a64 64 0 0 1 64-64zM96 160l96 208h64l96-208h-64l-64 144l-64-144z',
  ],
  discord: [
    576,
    'M160 64C220 52 356 52 416 64C480 120 540 240 560 400C500 448 440 464 400 464L376 416C320 430 256 430 200 416L176 464C136 464 76 448 16 400C36 240 96 120 160 64Z' +
      'M160 280a48 56 0 1 0 96 0a48 56 0 1 0-96 0zM320 280a48 56 0 1 0 96 0a48 56 0 1 0-96 0z',
  ],
  telegram: [512, 'M496 48L16 240L160 296L192 448L272 352L400 448ZM176 280L400 120L224 320L208 400Z'],
  youtube: [
    576,
    'M96 64h384a96 96 0 0 1 96 96v192a96 96 0 0 1-96 96H96a96 96 0 0 1-96-96V160a96 96 0 0 1 96-96zM232 160v192l160-96z',
  ],
  tiktok: [
    448,
    'M224 0h80a112 112 0 0 0 112 112v80a192 192 0 0 1-112-36v180a156 156 0 1 1-156-156h20v84h-20a72 72 0 1 0 76 72z',
  ],
  site: [512, `${ring(256, 256, 240)}${ring(256, 256, 196)}M80 236h352v40H80zM236 80h40v352h-40z`],
};

export function BrandIcon({ name, size = 18, color }) {
  const [w, d] = brands[name] || brands.site;
  return <SolidIcon w={w} h={512} d={d} size={size} color={color} />;
}
