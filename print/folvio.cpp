// The print component library.
